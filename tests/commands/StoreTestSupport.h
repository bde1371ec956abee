#pragma once
// Tests of the dictionary store and its commands: a hub on the headless platform whose user
// defaults live in a private folder, with the store loaded as at start-up.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "commands/DictionaryStore.h"
#include "commands/ValuePrinting.h"
#include "library/ScriptValue.h"
#include "support/TestApplet.h"

namespace quillet::testing {

class StoreTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  HollyhockAppDelegate& app() { return applet_->app(); }
  DictionaryStore& store() { return app().component<DictionaryStore>(); }
  std::vector<std::string>& logLines() { return applet_->logLines; }

  // Sends a command by name; nothing for an empty reply. Without a parameter the command gets
  // no direct parameter at all.
  std::optional<ScriptValue> send(std::string_view command, std::optional<ScriptValue> parameter);

  // A new run of the applet: the hub is destroyed as at process end and built again, and the
  // store loaded.
  void relaunch();
  // A run killed now: the files are kept as they are at this moment (what the hub would still
  // write on its way out is undone), then the applet starts again.
  void killAndRelaunch();

  std::string defaultsPath() const;
  std::string journalPath() const;
  // The "Dict" entry as another process reads it from the file.
  std::optional<ScriptValue> savedStore() const;

  std::string configFolder_;

private:
  void launch();
  std::optional<std::string> previousConfig_;
  std::optional<TestApplet> applet_;
};

ScriptValue list(std::initializer_list<ScriptValue> items);

}  // namespace quillet::testing
