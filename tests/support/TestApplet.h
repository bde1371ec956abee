#pragma once
// A real applet bundle in a temporary folder, with the hub built on the headless platform.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/HollyhockAppDelegate.h"
#include "core/SettingsInterpreter.h"
#include "platform/headless/HeadlessPlatform.h"

namespace quillet::testing {

class TestApplet {
public:
  // A copy of the fixture bundle at tests/fixtures/<fixture>; its main script replaced by
  // mainScript when given.
  explicit TestApplet(const std::string& fixture = "Fixture.app", const std::string* mainScript = nullptr);
  ~TestApplet();

  HollyhockAppDelegate& app() { return *app_; }
  platform::headless::HeadlessWorkspace& workspace();
  platform::headless::HeadlessInputState& input();
  const std::string& bundlePath() const { return bundlePath_; }
  std::string mainScriptPath() const;
  // Replaces main.scpt (a new file, as an editor that saves by rename does).
  void replaceMainScript(const std::string& source);
  std::string readMainScript() const;

  // Applies a settings record, as a handler's result is applied.
  void applySettings(ScriptRecord record);

  // Calls a handler and answers what its settings record put under "result".
  std::optional<ScriptValue> callForResult(std::string_view handler, ScriptList args = {});

  std::vector<std::string> logLines;
  // Whether a log line so far contains text.
  bool logged(std::string_view text) const;

private:
  std::string root_, bundlePath_;
  SystemLog log_{"Fixture"};
  std::unique_ptr<platform::Platform> platform_;
  std::unique_ptr<HollyhockAppDelegate> app_;
};

// Given each log line, of an applet here or a process, that tells of a handler the runtime raised
// without a row in its handler catalogue: the tests fail the test that raised it, benchmarks set
// nothing.
extern void (*reportUncataloguedHandler)(std::string_view line);

// A fresh temporary folder, removed by the caller.
std::string makeTemporaryFolder();

}  // namespace quillet::testing
