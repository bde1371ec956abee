#pragma once
// The system log: one line per message on stderr with time, applet name and process id, plus
// any sinks that want the lines too (the control channel, syslog on the desktop backend).

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

class SystemLog {
public:
  explicit SystemLog(std::string appName) : appName_(std::move(appName)) {}

  void write(std::string_view message);
  void setAppName(std::string appName) { appName_ = std::move(appName); }
  // A sink stays until removed with the number this answers.
  size_t addSink(std::function<void(std::string_view)> sink) {
    sinks_.emplace_back(++lastSink_, std::move(sink));
    return lastSink_;
  }
  void removeSink(size_t sink) { std::erase_if(sinks_, [sink](const auto& entry) { return entry.first == sink; }); }
  // Whether lines go to stderr (tests silence it).
  void setEchoToStderr(bool echo) { echo_ = echo; }

private:
  std::string appName_;
  bool echo_ = true;
  std::vector<std::pair<size_t, std::function<void(std::string_view)>>> sinks_;
  size_t lastSink_ = 0;
};

}  // namespace quillet
