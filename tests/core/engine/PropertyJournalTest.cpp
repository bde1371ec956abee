// The property journal: what a run that did not quit changed comes back at the next launch; a
// clean quit folds it into main.scpt and removes it. Also the log lines of the script's file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/ScriptCaller.h"
#include "core/SettingsInterpreter.h"
#include "core/engine/PropertyJournal.h"
#include "library/FileIO.h"
#include "platform/UserDefaults.h"
#include "support/TestApplet.h"
#include "support/TestPaths.h"

using namespace quillet;
using quillet::testing::TestApplet;
namespace fs = std::filesystem;

namespace {

// Each test keeps its defaults, and so its journal, in a folder of its own.
class PropertyJournalTest : public ::testing::Test {
protected:
  void SetUp() override {
    // SetUp runs before the test body makes its applet, so the defaults path the applet works out
    // already lies inside this folder.
    config_ = quillet::testing::makeTemporaryFolder();
    // previous_ stays empty when the variable was not set at all, which lets TearDown tell "unset"
    // from "set to an empty text".
    if (const char* previous = std::getenv("XDG_CONFIG_HOME")) previous_ = previous;
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_)
      ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(config_);
  }

  // Runs doRun n times in an applet that then ends without quitting; its journal is kept.
  std::string runAndKill(int n, const std::string* script = nullptr) {
    // The applet is local to this call, so it is destroyed on return, after the journal's text has
    // been copied out.
    TestApplet t("Fixture.app", script);
    // The path is kept in the fixture because the tests write a journal back to the same place
    // before they start the next applet.
    journalPath_ = PropertyJournal::pathForDefaults(t.app().component<UserDefaults>().path());
    for (int i = 0; i < n; ++i) t.callForResult("doRun");
    // Without the flush the journal on disk could lag behind the last doRun when it is read below.
    t.app().scriptCaller().flushPropertyJournal();
    auto journal = readWholeFile(journalPath_);
    // A fatal gtest assertion works only in a function returning void; throwing fails the test
    // from here as well.
    if (!journal) throw std::runtime_error("no journal");
    return *journal;
  }

  std::string config_, journalPath_;
  std::optional<std::string> previous_;
};

}  // namespace

// The count passes through both stores: three runs leave 3 in the journal, the second applet
// recovers 3 and runs once more, and storing then puts 4 into main.scpt's block and removes the
// journal.
TEST_F(PropertyJournalTest, ARunThatDidNotQuitIsRecoveredAndAQuitFoldsItIn) {
  const std::string journal = runAndKill(3);
  writeFileAtomically(journalPath_, journal);  // the applet was gone with its copy

  TestApplet t;
  EXPECT_EQ(t.callForResult("doGetCount"), ScriptValue::integer(3));
  EXPECT_TRUE(t.logged("Recovered the properties of a run that did not quit"));
  t.callForResult("doRun");
  ASSERT_TRUE(t.app().scriptCaller().storeMainScript());
  EXPECT_FALSE(fs::exists(journalPath_));
  // 4 is the recovered 3 plus one run; a 1 here would mean that the script had started from its
  // own default.
  EXPECT_NE(t.readMainScript().find("[\"count\",4]"), std::string::npos) << t.readMainScript();
}

// One recorded journal is replayed in several states, each before a fresh launch, and the count
// tells which source won: 2 from the journal, 0 from the script's default, 9 from the block in
// main.scpt.
TEST_F(PropertyJournalTest, BatchesTornOrForAnotherBlockAreLeftOut) {
  const std::string journal = runAndKill(2);
  struct Case {
    const char* what;
    std::string journal;
    const char* script;  // main.scpt's properties block, when it has one
    int64_t count;
  };
  const std::string storedLater = "\n--[==[ quillet properties 2\n[[\"count\",9]]\n]==]\n";
  // In "torn" a second batch breaks off after a whole one, and the whole one still counts. In "cut
  // short" the missing two characters spoil the batch they belong to, so the count is 0. In
  // "stored after it" main.scpt has gained a block the journal was not based on, so the block's 9
  // stands.
  const Case cases[] = {
      {"whole", journal, nullptr, 2},
      {"torn", journal + "QJ1 50\n{\"base\":", nullptr, 2},
      {"cut short", journal.substr(0, journal.size() - 2), nullptr, 0},
      {"stored after it", journal, storedLater.c_str(), 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFileAtomically(journalPath_, c.journal);
    // The fixture is read anew for each case, so a block appended for one case does not carry over
    // into the next.
    std::string source = *readWholeFile(std::string(quillet::testing::fixturesFolder()) + "/Fixture.app/Contents/Resources/Scripts/main.scpt");
    if (c.script) source += c.script;
    TestApplet t("Fixture.app", &source);
    EXPECT_EQ(t.callForResult("doGetCount"), ScriptValue::integer(c.count));
  }
}

TEST_F(PropertyJournalTest, AFailedStoreIsLoggedAndLeavesTheJournalForTheNextLaunch) {
  TestApplet t;
  t.callForResult("doRun");
  // The scripts folder is replaced by a file: main.scpt cannot be written.
  const std::string scripts = t.bundlePath() + "/Contents/Resources/Scripts";
  // Once the folder's name belongs to a plain file, every path through it fails with "Not a
  // directory", the reason expected in the log.
  fs::rename(scripts, scripts + ".away");
  writeFileAtomically(scripts, "not a folder");
  EXPECT_FALSE(t.app().scriptCaller().storeMainScript());
  EXPECT_TRUE(t.logged("main.scpt could not be stored: Not a directory"));
  // A missing journal becomes a single line break, so the text after it is empty; parseBatch
  // refuses that and the assertion reports it instead of an exception.
  const std::string journal = readWholeFile(PropertyJournal::pathForDefaults(t.app().component<UserDefaults>().path())).value_or("\n");
  // The batch's document starts after the header line, so everything up to the first line break is
  // skipped.
  auto batch = PropertyJournal::parseBatch(journal.substr(journal.find('\n') + 1));
  ASSERT_TRUE(batch);
  // Keys and values are held as JSON texts, so the name keeps its quotes and the integer is the
  // text 1.
  EXPECT_EQ(batch->values.at("\"count\""), "1");
}

// Editing the script of a running applet is not a restart: the properties keep their running
// values where the new version still has them, in memory and in the journal.
TEST_F(PropertyJournalTest, AReloadKeepsTheRunningValuesOfThePropertiesTheNewVersionHas) {
  // doRun also changes property.gone, so there is a running value that the reload has to drop, not
  // just an untouched default.
  const std::string first = R"(
    property.count = property.count or 0
    property.gone = property.gone or "x"
    function doRun() property.count = property.count + 1 property.gone = "y" return {result = property.count} end
  )";
  TestApplet t("Fixture.app", &first);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(t.callForResult("doRun"), ScriptValue::integer(i));
  t.replaceMainScript(R"(
    -- edited: a comment, one property less and one more
    property.count = property.count or 0
    property.fresh = property.fresh or "new"
    function doRun() property.count = property.count + 1 return {result = property.count} end
    function doFacts() return {result = {property.gone == nil, property.fresh}} end
  )");
  // 4 continues from the running 3. Had the reload started over, "property.count or 0" would have
  // given 1.
  EXPECT_EQ(t.callForResult("doRun"), ScriptValue::integer(4));
  // The first item shows that the dropped property is gone although it held "y"; the second that a
  // property new to this version gets its default.
  EXPECT_EQ(t.callForResult("doFacts"), ScriptValue(ScriptList{ScriptValue(true), ScriptValue("new")}));
  t.app().scriptCaller().flushPropertyJournal();
  const auto journal = readWholeFile(PropertyJournal::pathForDefaults(t.app().component<UserDefaults>().path()));
  ASSERT_TRUE(journal);
  EXPECT_NE(journal->find(R"(["count",4])"), std::string::npos) << *journal;
}

TEST(MainScriptLog, ReloadsAndFailedLoadsAreLogged) {
  TestApplet t;
  t.callForResult("doRun");
  // The first load of the script is no reload and logs nothing, so the counts below start from
  // zero.
  EXPECT_TRUE(t.logLines.empty());
  t.replaceMainScript("function doRun()\n  return {result = 'new'}\nend\n");
  EXPECT_EQ(t.callForResult("doRun"), ScriptValue("new"));
  ASSERT_EQ(t.logLines.size(), 1u);
  EXPECT_NE(t.logLines[0].find("main.scpt changed and was loaded again"), std::string::npos) << t.logLines[0];
  t.replaceMainScript("function doRun()\n  return {\nend\n");
  t.callForResult("doRun");
  ASSERT_EQ(t.logLines.size(), 2u);
  EXPECT_NE(t.logLines[1].find("main.scpt:3:"), std::string::npos) << t.logLines[1];
}

TEST(PropertyJournalBatch, ReadsBackWhatItWritesAndNothingMalformed) {
  // The keys cover a text and a number, the values an integer, a nested table and null. Infinity
  // has no JSON number, so it travels as a tagged float.
  const PropertyJournal::Batch batch{"base", {{"\"a\"", "1"}, {"\"b\"", R"({"table":[[1,{"float":"inf"}]]})"}, {"2", "null"}}};
  auto back = PropertyJournal::parseBatch(PropertyJournal::batchDocument(batch));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->base, "base");
  EXPECT_EQ(back->values, batch.values);
  // Among the refused texts are an empty one, missing members, a null key, a reference with
  // nothing to refer to, an unknown float word, NaN as a key, which no Lua table can hold, and a
  // base that is not a text.
  for (const char* bad : {"", "{}", R"({"base":"b","set":[[null,1]]})", R"({"base":"b","set":[["a",{"ref":0}]]})",
                          R"({"base":"b","set":[["a",{"float":"x"}]]})", R"({"base":"b","set":[[{"float":"nan"},1]]})",
                          R"({"base":"b","set":[["a",{"bytes":"abc"}]]})", R"({"base":1,"set":[]})"})
    EXPECT_FALSE(PropertyJournal::parseBatch(bad)) << bad;
}
