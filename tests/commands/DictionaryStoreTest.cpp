/*
 * Drives the dictionary store through its script commands and through simulated runs of the
 * applet, then checks what the next run finds. A test changes dictionaries with set or send, calls
 * flushJournal to put the changes on disk, and starts a new run with relaunch or killAndRelaunch.
 * The journal carries flushed changes across a kill, while saveToDefaults writes the lasting copy
 * and removes the journal. Where flushJournal is called therefore decides what a test proves.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "commands/DictionaryJournal.h"
#include "commands/StoreTestSupport.h"
#include "library/FileIO.h"
#include "support/ScriptValues.h"

using namespace quillet;
using quillet::testing::kMissing;
using quillet::testing::i;
using quillet::testing::t;
using quillet::testing::list;
namespace fs = std::filesystem;

namespace {

class DictionaryStoreTest : public quillet::testing::StoreTest {
protected:
  void set(const char* name, const char* key, ScriptValue value) {
    send("DictsetValue", list({t(name), t(key), std::move(value)}));
  }
  // A key that is not there comes back as kMissing, a value of its own; nullopt would mean an
  // empty reply.
  std::optional<ScriptValue> get(const char* name, const char* key) {
    return send("DictgetValue", list({t(name), t(key)}));
  }
  std::optional<ScriptValue> keys(const char* name) { return send("DictallKeys", list({t(name), t("compare")})); }
};

}  // namespace

TEST(TemporaryDictionaryNames, MatchTmpOrTempThenASeparatorOrTheEnd) {
  // The word counts in any letter case, but must be the whole name or be followed by a separator
  // such as an underscore, hyphen or space.
  for (const char* name : {"tmp", "Temp", "TEMP_list", "tmp-1", "temp x", "TmP_"})
    EXPECT_TRUE(isTemporaryDictionaryName(name)) << name;
  // A digit or letter after the word is no separator, and the word must start the name, so even a
  // leading space rules it out.
  for (const char* name : {"tmp1", "temporary", "mytmp", "tempx", " tmp", "tmpcache", ""})
    EXPECT_FALSE(isTemporaryDictionaryName(name)) << name;
}

TEST_F(DictionaryStoreTest, QuitSavesAllButTemporaryDictionariesAndRemovesTheJournal) {
  set("tmp_cache", "k", i(1));
  set("tmpcache", "k", i(2));
  set("prefs", "k", list({i(1), ScriptValue::missing(), ScriptValue::constant(FourCharCode("abcd"))}));
  // Puts a journal on disk first, so that its absence after saveToDefaults shows a removal.
  store().flushJournal();
  EXPECT_TRUE(fs::exists(journalPath()));
  store().saveToDefaults();
  EXPECT_FALSE(fs::exists(journalPath()));
  auto saved = savedStore();
  ASSERT_TRUE(saved && saved->isRecord());
  // Looked up in the file itself, because the running store may still hold the temporary
  // dictionary.
  EXPECT_EQ(findKey(saved->record(), "tmp_cache"), nullptr);
  ASSERT_NE(findKey(saved->record(), "tmpcache"), nullptr);
  relaunch();
  EXPECT_EQ(get("tmp_cache", "k"), kMissing);
  EXPECT_EQ(get("tmpcache", "k"), i(2));
  // The missing value and the four-character constant must survive the defaults file with their
  // types, inside a list.
  EXPECT_EQ(get("prefs", "k"), list({i(1), ScriptValue::missing(), ScriptValue::constant(FourCharCode("abcd"))}));
}

TEST_F(DictionaryStoreTest, SaveDictZeroLeavesTheFileAsItWas) {
  set("prefs", "k", i(1));
  store().saveToDefaults();
  const auto before = readWholeFile(defaultsPath());
  relaunch();
  // Each relaunch builds a new store, so the flag is set on the store of the run under test.
  store().save_scriptVarDic = false;
  set("prefs", "k", i(2));
  set("prefs", "other", i(3));
  store().flushJournal();
  relaunch();  // a quit with "savedict" 0 does not save
  EXPECT_EQ(readWholeFile(defaultsPath()), before);
  EXPECT_FALSE(fs::exists(journalPath()));
  EXPECT_EQ(get("prefs", "k"), i(1));
  EXPECT_EQ(get("prefs", "other"), kMissing);
}

TEST_F(DictionaryStoreTest, AKilledRunIsRecoveredFromTheJournal) {
  set("prefs", "saved", i(1));
  store().saveToDefaults();
  relaunch();
  set("prefs", "a", i(1));
  send("DictHandleList", list({t("prefs"), t("list"), t("push"), t("x")}));
  send("DictHandleDict", list({t("prefs"), t("rec"), t("setobjectforkey"), i(5), t("f")}));
  send("DictHandleNumber", list({t("prefs"), t("n"), t("+"), i(2)}));
  send("DictHandleText", list({t("prefs"), t("s"), t("append"), t("hi")}));
  // This key comes from the defaults file, so its deletion holds only if the journal is replayed
  // on top of the loaded store.
  send("DictdeleteValue", list({t("prefs"), t("saved")}));
  set("tmp_x", "k", i(9));
  set("other", "k", i(7));
  send("DictdeleteAllValue", t("other"));
  store().flushJournal();
  const std::string journal = *readWholeFile(journalPath());
  EXPECT_EQ(journal.find("tmp_x"), std::string::npos) << "a temporary dictionary reached the journal";
  set("prefs", "late", i(1));  // not yet written when the kill comes
  killAndRelaunch();

  EXPECT_EQ(get("prefs", "a"), i(1));
  EXPECT_EQ(get("prefs", "list"), list({t("x")}));
  EXPECT_EQ(send("DictHandleDict", list({t("prefs"), t("rec"), t("objectforkey"), t("f")})), i(5));
  // Adding 2 to a key that did not exist starts from zero and gives a real, not an integer.
  EXPECT_EQ(get("prefs", "n"), ScriptValue::real(2));
  EXPECT_EQ(get("prefs", "s"), t("hi"));
  EXPECT_EQ(get("prefs", "saved"), kMissing);
  EXPECT_EQ(get("prefs", "late"), kMissing);
  EXPECT_EQ(get("tmp_x", "k"), kMissing);
  // Deleting all values leaves an empty dictionary rather than none, which is why "other" is also
  // looked for in the saved file below.
  EXPECT_EQ(keys("other"), list({}));
  // The recovered store was written back at once and the journal is gone.
  EXPECT_FALSE(fs::exists(journalPath()));
  auto saved = savedStore();
  ASSERT_TRUE(saved && saved->isRecord());
  EXPECT_NE(findKey(saved->record(), "other"), nullptr);
  // The log lines belong to the applet built by the relaunch, so this counts that run alone.
  EXPECT_EQ(logLines().size(), 1u);
}

// Dictinit wipes k from both dictionaries, then a gets j = 2, is emptied, and gets k = 3. Replayed
// in order, a holds only k = 3 and b nothing; a deletion out of place would keep j or lose the
// last k.
TEST_F(DictionaryStoreTest, ReplayRunsChangesInTheirOrder) {
  set("a", "k", i(1));
  set("b", "k", i(1));
  store().flushJournal();
  send("Dictinit", std::nullopt);
  set("a", "j", i(2));
  store().flushJournal();
  send("DictdeleteAllValue", t("a"));
  set("a", "k", i(3));
  store().flushJournal();
  killAndRelaunch();
  EXPECT_EQ(keys("a"), list({t("k")}));
  EXPECT_EQ(get("a", "k"), i(3));
  EXPECT_EQ(keys("b"), list({}));
}

TEST_F(DictionaryStoreTest, AJournalWrittenWithSaveDictZeroIsNotReplayed) {
  set("prefs", "k", i(1));
  store().flushJournal();
  store().save_scriptVarDic = false;
  get("prefs", "k");  // any command on the store carries the new flag to the journal
  // The flag must be in the file before the kill, or the next run would know nothing of it.
  store().flushJournal();
  killAndRelaunch();
  EXPECT_EQ(get("prefs", "k"), kMissing);
  EXPECT_FALSE(fs::exists(journalPath()));

  // And back to 1: everything changed meanwhile is recovered.
  store().save_scriptVarDic = false;
  set("prefs", "k", i(2));
  store().flushJournal();
  store().save_scriptVarDic = true;
  get("prefs", "k");
  store().flushJournal();
  killAndRelaunch();
  EXPECT_EQ(get("prefs", "k"), i(2));
}

TEST_F(DictionaryStoreTest, ATornOrDamagedBatchEndsTheReplay) {
  set("prefs", "a", i(1));
  store().flushJournal();
  set("prefs", "b", i(2));
  store().flushJournal();
  const std::string whole = *readWholeFile(journalPath());
  // The search starts at 1 to pass over the header at offset 0, so it finds the second batch.
  const size_t second = whole.find("QJ1 ", 1);
  ASSERT_NE(second, std::string::npos);
  struct Case {
    const char* what;
    std::string journal;
    bool secondRecovered;
  };
  std::string damagedLength = whole;
  // The marker "QJ1 " is four characters long, so this overwrites the first character of the
  // number after it.
  damagedLength.replace(second + 4, 1, "x");
  const Case cases[] = {
      {"whole", whole, true},
      {"torn in the second batch", whole.substr(0, whole.size() - 7), false},
      {"torn in the second header", whole.substr(0, second + 5), false},
      {"garbage after the batches", whole + "QJ1 99999\n<plist", true},
      {"damaged header", damagedLength, false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptying and saving the store first means that a and b can come only from the journal
    // planted below.
    send("Dictinit", std::nullopt);
    store().saveToDefaults();
    relaunch();
    ASSERT_TRUE(writeFileAtomically(journalPath(), c.journal));
    relaunch();
    // The first batch is intact in each case but the empty one, so damage further on must not cost
    // it.
    EXPECT_EQ(get("prefs", "a"), c.journal.empty() ? kMissing : i(1));
    EXPECT_EQ(get("prefs", "b"), c.secondRecovered ? i(2) : kMissing);
    // New changes after a torn batch are recovered too.
    set("prefs", "c", i(3));
    store().flushJournal();
    killAndRelaunch();
    EXPECT_EQ(get("prefs", "c"), i(3));
  }
}

TEST_F(DictionaryStoreTest, AJournalHeldByARunningCopyIsLeftAlone) {
  set("prefs", "k", i(1));
  store().flushJournal();
  const std::string journal = *readWholeFile(journalPath());
  relaunch();  // the destructor keeps a flushed journal: write ours back to hold it
  ASSERT_TRUE(writeFileAtomically(journalPath(), journal));
  int fd = ::open(journalPath().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, so this one shuts out the applet's own
  // descriptor even within the same process.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  logLines().clear();
  relaunch();
  EXPECT_EQ(logLines().size(), 1u);
  set("prefs", "other", i(2));
  store().flushJournal();
  EXPECT_EQ(*readWholeFile(journalPath()), journal);  // untouched
  ::close(fd);
}

TEST_F(DictionaryStoreTest, AGrowingJournalIsCompactedAndStillRecovers) {
  // Twelve rounds of 512 KiB append at least 6 MiB, so the file can stay below the 5 MiB checked
  // here only if older batches are dropped.
  const std::string big(512 * 1024, 'x');
  for (int round = 0; round < 12; ++round) {
    set("prefs", "big", ScriptValue(big + std::to_string(round)));
    set("prefs", ("k" + std::to_string(round)).c_str(), i(round));
    store().flushJournal();
  }
  EXPECT_LT(fs::file_size(journalPath()), 5u << 20);
  killAndRelaunch();
  EXPECT_EQ(get("prefs", "big"), ScriptValue(big + "11"));
  // Each of these keys was written in one round only, so compaction must carry them over and not
  // just keep the latest batch.
  for (int round = 0; round < 12; ++round) EXPECT_EQ(get("prefs", ("k" + std::to_string(round)).c_str()), i(round));
}
