/*
 * Copies a fixture bundle into a fresh folder, loads it and builds an applet on the copy, so a
 * test can change the script without touching the fixture. Log lines pass through a sink into
 * logLines, where logged() searches them. Settings go in through applySettings or as the result of
 * a script handler, and callForResult reads back what the handler left in the interpreter. The
 * destructor ends the applet before it deletes its files.
 */
#include "support/TestApplet.h"

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/CataloguedCalls.h"
#include "core/SettingsInterpreter.h"
#include "core/engine/PropertyJournal.h"
#include "library/FileIO.h"
#include "platform/UserDefaults.h"
#include "support/TestPaths.h"

namespace quillet::testing {

namespace fs = std::filesystem;

void (*reportUncataloguedHandler)(std::string_view line) = nullptr;

std::string makeTemporaryFolder() {
  // mkdtemp writes over the X's in the string itself, so tmpl holds the real folder name
  // afterwards.
  std::string tmpl = (fs::temp_directory_path() / "quillet-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

TestApplet::TestApplet(const std::string& fixture, const std::string* mainScript) {
  root_ = makeTemporaryFolder();
  bundlePath_ = root_ + "/" + fixture;
  fs::copy(fs::path(quillet::testing::fixturesFolder()) / fixture, bundlePath_, fs::copy_options::recursive);
  if (mainScript) replaceMainScript(*mainScript);
  BundleError error;
  auto bundle = loadAppletBundle(bundlePath_, &error);
  if (!bundle) throw std::runtime_error(error.message);
  platform_ = platform::headless::makeHeadlessPlatform({bundle->name, bundle->bundleIdentifier, 4242, bundlePath_, false});
  log_.setEchoToStderr(false);
  // Added before the applet is built, so that lines logged during its construction are kept too.
  log_.addSink([this](std::string_view line) {
    if (line.starts_with(kUncataloguedHandlerLine) && reportUncataloguedHandler) reportUncataloguedHandler(line);
    logLines.emplace_back(line);
  });
  app_ = std::make_unique<HollyhockAppDelegate>(*bundle, *platform_, log_);
}

TestApplet::~TestApplet() {
  // A property journal left by an applet that did not quit would carry into the next test that
  // runs the same fixture.
  const std::string journal = PropertyJournal::pathForDefaults(app_->component<UserDefaults>().path());
  // The journal's path is asked of the applet above, so that line has to come before this one; the
  // files go only once the applet is gone.
  app_.reset();
  ::unlink(journal.c_str());
  // With an error code a failed removal is ignored; the throwing form would end the test program
  // from a destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

platform::headless::HeadlessWorkspace& TestApplet::workspace() {
  return static_cast<platform::headless::HeadlessWorkspace&>(*platform_->workspace);
}

platform::headless::HeadlessInputState& TestApplet::input() {
  return static_cast<platform::headless::HeadlessInputState&>(*platform_->input);
}

std::string TestApplet::mainScriptPath() const { return bundlePath_ + "/Contents/Resources/Scripts/main.scpt"; }

void TestApplet::replaceMainScript(const std::string& source) {
  if (!writeFileAtomically(mainScriptPath(), source)) throw std::runtime_error("cannot write main.scpt");
  // The applet looks at its script once per main-loop iteration.
  g_main_context_iteration(nullptr, FALSE);
}

std::string TestApplet::readMainScript() const { return readWholeFile(mainScriptPath()).value_or(""); }

void TestApplet::applySettings(ScriptRecord record) {
  app().settings().applySettingsValue(ScriptValue(std::move(record)));
}

std::optional<ScriptValue> TestApplet::callForResult(std::string_view handler, ScriptList args) {
  // Cleared first, so that a handler that sets no result gives nullopt and not the answer of an
  // earlier call.
  app_->settings().handlerResult.reset();
  app_->callScriptHandler(handler, std::move(args));
  return app_->settings().handlerResult;
}

bool TestApplet::logged(std::string_view text) const {
  for (const auto& line : logLines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace quillet::testing
