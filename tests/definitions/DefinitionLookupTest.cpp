// Dictionary look-up: term ranges from word boundaries widened by the dictionary's headwords, and
// the three commands against Debian's dictd with two tiny dictionaries of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "accessibility/UIElementLayer.h"
#include "commands/TextCommandTestSupport.h"
#include "definitions/DefinitionLookup.h"
#include "definitions/DictClient.h"
#include "platform/headless/HeadlessDictionaryPanel.h"
#include "support/AppletProcess.h"
#include "support/TestDictServer.h"
#include "support/TestGrowlListener.h"

using namespace quillet;
using quillet::testing::integer;
using quillet::testing::kMissing;
using quillet::testing::texts;

namespace {

// Stands in for a dictionary: findTermRange offers candidate texts and this answers by exact
// match, capitals included. That is why "new-york" below stays at "new".
std::optional<TermRange> rangeIn(std::string_view text, int64_t offset) {
  static const std::set<std::string> headwords = {"New York", "New York City", "apple pie", "well-known"};
  return findTermRange(text, offset, [](const std::string& candidate) { return headwords.contains(candidate); });
}

}  // namespace

// Each row gives a text, an offset from 0 and the range expected as start, length and the text's
// own characters. No range comes back when the offset is on a space, on punctuation or outside the
// text.
TEST(TermRange, TheWordAtTheOffsetWidenedToTheLongestKnownTerm) {
  struct Case {
    const char* text;
    int64_t offset;
    std::optional<TermRange> range;
  };
  const Case cases[] = {
      {"I love apples", 0, TermRange{0, 1, "I"}},
      {"I love apples", 4, TermRange{2, 4, "love"}},
      {"I love apples", 12, TermRange{7, 6, "apples"}},
      {"I love apples", 1, std::nullopt},   // on the space
      {"I love apples", 13, std::nullopt},  // past the end
      {"I love apples", -1, std::nullopt},
      {"Hi, there.", 9, std::nullopt},  // on the full stop
      // Widened either way from the word at the offset; the longest run the dictionary knows.
      {"in New York today", 3, TermRange{3, 8, "New York"}},
      {"in New York today", 9, TermRange{3, 8, "New York"}},
      {"in New York City today", 8, TermRange{3, 13, "New York City"}},
      {"a hot apple pie", 7, TermRange{6, 9, "apple pie"}},
      {"a well-known man", 3, TermRange{2, 10, "well-known"}},
      // Runs of spaces are one space to the dictionary; a line break or a comma ends a term.
      {"New  York", 0, TermRange{0, 9, "New  York"}},
      {"New\nYork", 0, TermRange{0, 3, "New"}},
      {"New, York", 6, TermRange{5, 4, "York"}},
      {"new-york", 0, TermRange{0, 3, "new"}},
      // Offsets and lengths count UTF-16 units: the emoji takes two, é one.
      {"\xF0\x9F\x98\x80 apple pie", 3, TermRange{3, 9, "apple pie"}},
      {"caf\xC3\xA9 au lait", 2, TermRange{0, 4, "caf\xC3\xA9"}},
  };
  // The text and offset go into the message, since the rows share one line and a failure would not
  // show which row it was.
  for (const auto& c : cases) EXPECT_EQ(rangeIn(c.text, c.offset), c.range) << c.text << " @" << c.offset;
}

// The result is one quoted word on one line: quotes and backslashes get a backslash in front, and
// each control character becomes a space, so the two characters CR LF turn into two spaces.
TEST(DictClient, OutsideTextStaysOneQuotedWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"apple", "\"apple\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"x\r\nQUIT", "\"x  QUIT\""},
      {"tab\there", "\"tab here\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(dictQuoted(text), quoted) << text;
}

namespace {

// One dictd serves the whole suite, while each test gets its own applet from the base class. The
// port goes through the environment and is set before the first test is constructed, so each
// applet can find the server.
class DictionaryCommandsTest : public quillet::testing::TextCommandTest {
protected:
  static void SetUpTestSuite() {
    server_ = new quillet::testing::TestDictServer;
    setenv("QUILLET_DICT_PORT", std::to_string(server_->port()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("QUILLET_DICT_PORT");
    delete server_;
  }
  void SetUp() override {
    TextCommandTest::SetUp();
    // Skipping in SetUp keeps the test body from running, so the tests can count on a server that
    // answers.
    if (!server_->running()) GTEST_SKIP() << "dictd or dictfmt is not installed, or dictd did not start";
  }
  // The cast relies on the applet running on the headless platform, whose panel records what it
  // was asked to show instead of drawing it.
  const std::vector<platform::DictionaryPanelContent>& panels() {
    return static_cast<platform::headless::HeadlessDictionaryPanel&>(*applet_.app().platform().dictionaryPanel).shown();
  }
  static quillet::testing::TestDictServer* server_;
};
quillet::testing::TestDictServer* DictionaryCommandsTest::server_ = nullptr;

// Builds a parameter whose position is a text and not a number, as a script may send it.
ScriptValue range(const char* text, const char* position) { return texts({text, position}); }
// Where there is no term the reply is still a pair, with both items missing, so a script can take
// it apart as usual.
const ScriptValue kNoTerm = ScriptValue(ScriptList{kMissing, kMissing});

}  // namespace

TEST_F(DictionaryCommandsTest, TermRangeAtPositionsCountedFromOne) {
  const std::pair<ScriptValue, ScriptValue> cases[] = {
      {ScriptList{ScriptValue("I love New York"), integer(5)}, texts({"love", "pos=2 len=4"})},
      {ScriptList{ScriptValue("I love New York"), integer(14)}, texts({"New York", "pos=7 len=8"})},
      {ScriptList{ScriptValue("I love New York"), integer(0)}, texts({"I", "pos=0 len=1"})},
      {ScriptList{ScriptValue("I love New York"), integer(-3)}, texts({"I", "pos=0 len=1"})},
      {range("I love New York", "5"), texts({"love", "pos=2 len=4"})},
      {range("I love New York", "12 apples"), texts({"New York", "pos=7 len=8"})},
      {range("New York City", "1"), texts({"New York City", "pos=0 len=13"})},
      {range("New York State", "1"), texts({"New York", "pos=0 len=8"})},  // the dictionary lacks the state
      {ScriptList{ScriptValue("I love New York"), integer(2)}, kNoTerm},   // on a space
      {ScriptList{ScriptValue("I love New York"), integer(99)}, kNoTerm},
      {texts({"I love New York"}), kNoTerm},
      {ScriptList{kMissing, integer(1)}, kNoTerm},
      {ScriptList{ScriptValue("I love New York"), kMissing}, kNoTerm},
      {ScriptList{ScriptValue("I love New York"), ScriptValue(ScriptList{})}, kNoTerm},
  };
  for (const auto& [parameter, reply] : cases)
    EXPECT_EQ(send("DCSGetTermRangeInString", parameter), reply) << textualForm(parameter).value_or("?");
}

TEST_F(DictionaryCommandsTest, DefinitionsByShortOrFullDictionaryName) {
  // The first dictionary's answer, which is also expected when the third item names no dictionary
  // exactly.
  const ScriptValue tinyApple("apple\na round fruit of a tree of the rose family");
  // Position 5 in "an apple pie" is offset 4, inside "apple", and the term is widened to "apple
  // pie". In "red apple" position 1 gives "red", which has no entry, and position 4 falls on the
  // space, so "red apple" is looked up as a whole and not found either.
  const std::pair<ScriptValue, ScriptValue> cases[] = {
      {ScriptList{ScriptValue("an apple pie"), integer(5)}, ScriptValue("apple pie\na pie made with apples")},
      {ScriptList{ScriptValue("apple"), integer(1)}, tinyApple},
      {texts({"apple", "1", "other"}), ScriptValue("apple\nthe other dictionary's apple")},
      {texts({"apple", "1", "Other Words"}), ScriptValue("apple\nthe other dictionary's apple")},
      {texts({"apple", "1", "other words"}), tinyApple},  // names match exactly; else the first that has it
      {texts({"apple", "1", "nosuch"}), tinyApple},
      // A position given as text looks up the whole text.
      {texts({"New York", "5"}), ScriptValue("New York\na city and state of the United States")},
      {ScriptList{ScriptValue("red apple"), integer(1)}, kMissing},
      {ScriptList{ScriptValue("red apple"), integer(4)}, kMissing},  // on the space: the whole text
      {ScriptList{ScriptValue("apple")}, kMissing},
      {ScriptList{kMissing, integer(1)}, kMissing},
  };
  for (const auto& [parameter, reply] : cases)
    EXPECT_EQ(send("DCSCopyTextDefinition", parameter), reply) << textualForm(parameter).value_or("?");
}

TEST_F(DictionaryCommandsTest, TheWindowShowsTheTermOrTheWholeTextAtThePoint) {
  const ScriptValue point = ScriptList{integer(200), integer(300)};
  // The third item must be a list of two numbers. A text such as "200,300", a list of one number,
  // no point at all or a missing text gives 0, and no window is shown.
  const std::pair<ScriptValue, ScriptValue> cases[] = {
      {ScriptList{ScriptValue("a hot apple pie"), integer(9), point}, integer(1)},
      {ScriptList{ScriptValue("apple"), ScriptValue("5"), point}, integer(1)},
      {ScriptList{ScriptValue("apple"), integer(1)}, integer(0)},
      {ScriptList{ScriptValue("apple"), integer(1), ScriptValue("200,300")}, integer(0)},
      {ScriptList{ScriptValue("apple"), integer(1), ScriptValue(ScriptList{integer(1)})}, integer(0)},
      {ScriptList{kMissing, integer(1), point}, integer(0)},
  };
  for (const auto& [parameter, reply] : cases)
    EXPECT_EQ(send("HIDictionaryWindowShow", parameter), reply) << textualForm(parameter).value_or("?");
  // Only the two accepted calls appear, in the order they were sent, so the refused ones are shown
  // to have left no trace in the panel. The second gave its position as text, so its whole text
  // was looked up.
  const std::vector<platform::DictionaryPanelContent> shown = {
      {"apple pie", "apple pie\na pie made with apples", 200, 300},
      {"apple", "apple\na round fruit of a tree of the rose family", 200, 300},
  };
  EXPECT_EQ(panels(), shown);
}

TEST_F(DictionaryCommandsTest, OutsideTextCannotAddCommands) {
  // A line break in the text would end the DEFINE line early and start another command.
  EXPECT_EQ(send("DCSCopyTextDefinition", texts({"zz\r\nSHOW DB", "x"})), kMissing);
  // The session goes on after a refused line too long for the protocol.
  DictSession session(server_->port());
  // "!" asks for the first dictionary that has a match, not for all of them.
  EXPECT_FALSE(session.define(std::string(2000, 'a'), "!"));
  // The same session is used again, which works only if the refused line left no unread answer
  // behind to be taken for this one.
  EXPECT_TRUE(session.define("apple", "!"));
  ASSERT_TRUE(session.databases());
  // The order matters elsewhere too: "tiny" comes first, so its "apple" is the one found when no
  // dictionary is named.
  EXPECT_EQ(*session.databases(), (std::vector<DictDatabase>{{"tiny", "Tiny Test Dictionary"}, {"other", "Other Words"}}));
}

// The same commands sent to the quillet executable, which finds dictd by QUILLET_DICT_PORT.
TEST_F(DictionaryCommandsTest, TheRunningAppletLooksTermsUpInDictd) {
  quillet::testing::AppletProcess applet("Lifecycle.app");
  // Hides the fixture's send: this one goes to the other process and names the command by its
  // class and event codes instead of its identifier.
  const auto send = [&](const char* id, const nlohmann::json& parameter) {
    const auto answer = applet.request({{"op", "send"}, {"class", "DicS"}, {"event", id}, {"param", parameter}});
    EXPECT_TRUE(answer["ok"]) << answer;
    return answer.value("reply", nlohmann::json());
  };
  // Position 13 is offset 12, the "e" of "New", which starts at 11; the term is widened to the 8
  // characters of "New York".
  EXPECT_EQ(send("Term", {"we flew to New York", 13}), nlohmann::json({"New York", "pos=11 len=8"}));
  EXPECT_EQ(send("Def_", {"apple", 1}), "apple\na round fruit of a tree of the rose family");
  EXPECT_EQ(send("Show", {"we flew to New York", 13, {40, 50}}), 1);
  // The panel lives in the other process, so its contents are asked for over the same channel;
  // they show the point from the call before, 40 and 50.
  EXPECT_EQ(applet.request({{"op", "dictionarypanels"}})["panels"],
            nlohmann::json::parse(R"([{"term":"New York","definition":"New York\na city and state of the United States","x":40,"y":50}])"));
}

namespace {

class DictionaryWithoutServerTest : public quillet::testing::TextCommandTest {
protected:
  static void SetUpTestSuite() {
    // Nothing listens on this port, so connecting fails, as it would on a machine without a
    // dictionary server. It is set before the first applet of the suite is made.
    setenv("QUILLET_DICT_PORT", std::to_string(quillet::testing::TestGrowlListener::unusedPort()).c_str(), 1);
  }
  static void TearDownTestSuite() { unsetenv("QUILLET_DICT_PORT"); }
};

}  // namespace

TEST_F(DictionaryWithoutServerTest, TermsAreWordsAndThereAreNoDefinitions) {
  // Position 5 is offset 4, inside "New". With no headwords to widen it, the range stays at that
  // one word, although "New York" is known to the test server of the other suite.
  EXPECT_EQ(send("DCSGetTermRangeInString", ScriptList{ScriptValue("in New York"), integer(5)}),
            texts({"New", "pos=3 len=3"}));
  EXPECT_EQ(send("DCSCopyTextDefinition", ScriptList{ScriptValue("apple"), integer(1)}), kMissing);
  // The window still opens and the reply is 1; the missing definition shows only in the panel's
  // content below.
  EXPECT_EQ(send("HIDictionaryWindowShow", ScriptList{ScriptValue("apple"), integer(1),
                                                      ScriptValue(ScriptList{integer(1), integer(2)})}),
            integer(1));
  // A reference to the panel's own list, so the two calls further down make it grow and it need
  // not be fetched again.
  const auto& shown =
      static_cast<platform::headless::HeadlessDictionaryPanel&>(*applet_.app().platform().dictionaryPanel).shown();
  EXPECT_EQ(shown, (std::vector<platform::DictionaryPanelContent>{{"apple", std::nullopt, 1, 2}}));

  // A fourth item names a text the UI element commands saved: the panel shows it instead.
  applet_.app().component<UIElementLayer>().targetUIElementDic()["saved"] = ElementValue{std::string("love")};
  const ScriptValue point = ScriptList{integer(5), integer(6)};
  // "saved" was put into the element dictionary above with the text "love", which takes the place
  // of "zzz" in the panel.
  EXPECT_EQ(send("HIDictionaryWindowShow", ScriptList{ScriptValue("zzz"), integer(1), point, ScriptValue("saved")}), integer(1));
  // A name nobody saved is no error: the panel falls back to the first item, "zzz".
  EXPECT_EQ(send("HIDictionaryWindowShow", ScriptList{ScriptValue("zzz"), integer(1), point, ScriptValue("unsaved")}), integer(1));
  EXPECT_EQ(shown.size(), 3u);
  // The size check above does not end the test when it fails, so the items are looked at only if
  // they exist.
  if (shown.size() == 3) {
    EXPECT_EQ(shown[1].term, "love");
    EXPECT_EQ(shown[2].term, "zzz");
  }
}
