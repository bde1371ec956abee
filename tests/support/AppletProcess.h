#pragma once
// The real quillet executable running a copy of a fixture bundle, driven through its control
// channel (JSON lines on stdin and stdout).

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet::testing {

struct AppletLaunch {
  // A bundle of tests/fixtures (or examples/), or an absolute path to any bundle.
  std::string fixture;
  const std::string* mainScript = nullptr;
  bool example = false;
  // Where the applet keeps its user defaults; a folder of its own when not given.
  std::optional<std::string> configFolder = std::nullopt;
  std::string backend = "headless";
  // Files and URLs opened with the applet, given after the bundle.
  std::vector<std::string> opened = {};
  // Another user to run the applet as (the test must run as root), through setpriv; its copy of
  // the bundle is readable and its own folders writable by that user.
  std::optional<uid_t> user = std::nullopt;
  // Another quillet executable than the build's (an installed one).
  std::optional<std::string> program = std::nullopt;
};

class AppletProcess {
public:
  // Copies tests/fixtures/<fixture> (or examples/<fixture> when example is set) to a temporary
  // folder, replaces its main script when mainScript is given, and starts
  // `quillet run --backend <backend> --control stdio` on it.
  explicit AppletProcess(const AppletLaunch& launch);
  explicit AppletProcess(const std::string& fixture, const std::string* mainScript = nullptr, bool example = false)
      : AppletProcess(AppletLaunch{.fixture = fixture, .mainScript = mainScript, .example = example}) {}
  ~AppletProcess();

  // Sends a request and waits for its answer (matched by a generated "id" unless it has one).
  nlohmann::json request(nlohmann::json req, double timeoutSeconds = 20);
  // Waits for the next event line for which match is true; events already read count too.
  std::optional<nlohmann::json> waitForEvent(const std::function<bool(const nlohmann::json&)>& match,
                                             double timeoutSeconds = 20);
  // Waits for a "return" of this handler (lower case) after the events consumed so far.
  std::optional<nlohmann::json> waitForReturn(const std::string& handler, double timeoutSeconds = 20);
  // Closes the control channel's input.
  void closeInput();
  // The exit status, or nothing when the process did not end in time.
  std::optional<int> waitForExit(double timeoutSeconds = 20);

  pid_t pid() const { return pid_; }
  // Ends the process at once, as a crash would.
  void killNow();
  const std::string& bundlePath() const { return bundlePath_; }
  std::string mainScriptPath() const { return bundlePath_ + "/Contents/Resources/Scripts/main.scpt"; }
  // Every event line read so far, in order, and the stderr the process wrote.
  std::vector<nlohmann::json> events;
  std::string standardError() const;

private:
  bool readLine(std::string& line, double deadline);
  void addEvent(nlohmann::json event);
  // Reads event lines until none arrives before deadline.
  void readEvents(double deadline);

  std::string root_, bundlePath_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  size_t consumed_ = 0;  // events before this index have been matched already
  int nextId_ = 1;
  std::optional<int> status_;
};

// Matches the event of a call of the handler, for waitForEvent.
inline std::function<bool(const nlohmann::json&)> callOf(const std::string& handler) {
  return [handler](const nlohmann::json& e) { return e["event"] == "call" && e["handler"] == handler; };
}

}  // namespace quillet::testing
