#pragma once
// The system log: one line per message on stderr with time, applet name and process id, plus
// any sinks that want the lines too (the control channel, syslog on the desktop backend).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class SystemLog {
public:
  explicit SystemLog(std::string appName) : appName_(std::move(appName)) {}

  void write(std::string_view message);
  void setAppName(std::string appName) { appName_ = std::move(appName); }
  void addSink(std::function<void(std::string_view)> sink) { sinks_.push_back(std::move(sink)); }
  // Whether lines go to stderr (tests silence it).
  void setEchoToStderr(bool echo) { echo_ = echo; }

private:
  std::string appName_;
  bool echo_ = true;
  std::vector<std::function<void(std::string_view)>> sinks_;
};

}  // namespace quillet
