/*
 * Runs the applet against a private configuration folder and lets a test end and restart it while
 * the files stay. Commands go through the registry as descriptors, and replies are converted back
 * to values.
 */
#include "commands/StoreTestSupport.h"

#include <cstdlib>
#include <filesystem>

#include "core/CommandRegistry.h"
#include "core/Descriptor.h"
#include "library/FileIO.h"
#include "platform/UserDefaults.h"

namespace quillet::testing {

namespace fs = std::filesystem;

ScriptValue list(std::initializer_list<ScriptValue> items) { return ScriptValue(ScriptList(items)); }

void StoreTest::SetUp() {
  configFolder_ = makeTemporaryFolder();
  if (const char* previous = std::getenv("XDG_CONFIG_HOME")) previousConfig_ = previous;
  ::setenv("XDG_CONFIG_HOME", configFolder_.c_str(), 1);
  launch();
}

void StoreTest::TearDown() {
  // The applet goes first, while the variable still points to the private folder, so nothing it
  // writes at its end lands in the real configuration.
  applet_.reset();
  if (previousConfig_)
    ::setenv("XDG_CONFIG_HOME", previousConfig_->c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  std::error_code ec;
  fs::remove_all(configFolder_, ec);
}

void StoreTest::launch() {
  applet_.emplace();
  store().loadFromDefaults();
}

void StoreTest::relaunch() {
  applet_.reset();
  launch();
}

void StoreTest::killAndRelaunch() {
  // Both files are read before the applet is destroyed and put back afterwards; one that did not
  // exist is removed again.
  auto defaults = readWholeFile(defaultsPath());
  auto journal = readWholeFile(journalPath());
  applet_.reset();
  auto restore = [](const std::string& path, const std::optional<std::string>& contents) {
    if (contents)
      writeFileAtomically(path, *contents);
    else
      fs::remove(path);
  };
  restore(defaultsPath(), defaults);
  restore(journalPath(), journal);
  launch();
}

std::optional<ScriptValue> StoreTest::send(std::string_view command, std::optional<ScriptValue> parameter) {
  const CommandRow* row = app().commands().findByName(command);
  // An unknown command fails the test but does not end it, hence the return below.
  EXPECT_NE(row, nullptr) << command;
  if (!row) return std::nullopt;
  std::optional<Descriptor> descriptor = parameter ? valueToDescriptor(*parameter) : std::nullopt;
  auto reply = serveCommand(*row, descriptor);
  if (!reply) return std::nullopt;
  auto value = descriptorToValue(*reply);
  EXPECT_TRUE(value) << "a reply that does not convert back";
  return value;
}

std::string StoreTest::defaultsPath() const { return UserDefaults::pathForBundleIdentifier("test.quillet.fixture"); }

std::string StoreTest::journalPath() const { return configFolder_ + "/quillet/test.quillet.fixture.journal"; }

std::optional<ScriptValue> StoreTest::savedStore() const {
  SystemLog log("reader");
  log.setEchoToStderr(false);
  // A separate reader sees only what has reached the file, not what the running store holds in
  // memory.
  UserDefaults reader(defaultsPath(), log);
  return reader.objectForKey("Dict");
}

}  // namespace quillet::testing
