/*
 * Covers the two ways to operate on a list: DictHandleList changes a list held in the store and
 * answers the result alone, while ListHandle works on a list passed to it and answers a pair, the
 * changed list and the result. Both take an operation word after the list or its location, and the
 * cases run from ordinary use to empty lists, unknown words and values that are no list.
 */
#include "commands/StoreTestSupport.h"
#include "support/ScriptValues.h"

using namespace quillet;
using quillet::testing::kEmpty;
using quillet::testing::kMissing;
using quillet::testing::i;
using quillet::testing::t;
using quillet::testing::list;

namespace {

class ListCommands : public quillet::testing::StoreTest {};

}  // namespace

TEST_F(ListCommands, DictHandleListChangesTheStoredList) {
  // A key never used: count answers 0 and leaves an empty list there.
  EXPECT_EQ(send("DictHandleList", list({t("d"), t("l"), t("count")})), i(0));
  EXPECT_EQ(send("DictgetValue", list({t("d"), t("l")})), list({}));

  // A push answers the missing value, so the later pop and read show its effect. The word ignores
  // case: "PUSH" adds "b" as well.
  EXPECT_EQ(send("DictHandleList", list({t("d"), t("l"), t("push"), t("a")})), kMissing);
  EXPECT_EQ(send("DictHandleList", list({t("d"), t("l"), t("PUSH"), t("b")})), kMissing);
  EXPECT_EQ(send("DictHandleList", list({t("d"), t("l"), t("pop")})), t("b"));
  EXPECT_EQ(send("DictgetValue", list({t("d"), t("l")})), list({t("a")}));
  // shift takes from the front and pop from the end. With one item left either would answer "a",
  // and the list is then empty for the next call.
  EXPECT_EQ(send("DictHandleList", list({t("d"), t("l"), t("shift")})), t("a"));
  EXPECT_EQ(send("DictHandleList", list({t("d"), t("l"), t("pop")})), kMissing);  // empty now
  EXPECT_EQ(send("DictHandleList", list({t("d"), t("l"), t("unknown"), t("x")})), kMissing);
  // A call without a word gets an empty reply, while an unknown word gets the missing value.
  EXPECT_EQ(send("DictHandleList", list({t("d"), t("l")})), kEmpty);

  // A list set by DictsetValue, or loaded at start-up, changes the same way.
  send("DictsetValue", list({t("d"), t("set"), list({t("b"), t("A"), t("a")})}));
  send("DictHandleList", list({t("d"), t("set"), t("sort")}));
  EXPECT_EQ(send("DictgetValue", list({t("d"), t("set")})), list({t("A"), t("a"), t("b")}));
  store().saveToDefaults();
  // The relaunch comes between the sort and the join, so "A+a+b" shows that the sorted order was
  // saved and that a loaded list can be used at once.
  relaunch();
  EXPECT_EQ(send("DictHandleList", list({t("d"), t("set"), t("join"), t("+")})), t("A+a+b"));
  // Removes by value, not by position.
  send("DictHandleList", list({t("d"), t("set"), t("removeobject"), t("a")}));
  EXPECT_EQ(send("DictgetValue", list({t("d"), t("set")})), list({t("A"), t("b")}));
}

TEST_F(ListCommands, DictHandleListOnAValueThatIsNoList) {
  send("DictsetValue", list({t("d"), t("rec"), ScriptValue(ScriptRecord{{std::string("a"), i(1)}})}));
  send("DictsetValue", list({t("d"), t("text"), t("abc")}));
  // A record and a text are refused alike, for a word that would change the list and for one that
  // only reads it. The empty reply sets this apart from an absent key, which becomes an empty
  // list.
  for (const char* key : {"rec", "text"}) {
    EXPECT_EQ(send("DictHandleList", list({t("d"), t(key), t("push"), t("x")})), kEmpty) << key;
    EXPECT_EQ(send("DictHandleList", list({t("d"), t(key), t("count")})), kEmpty) << key;
  }
  // The text must not have been replaced by a new list holding the pushed item.
  EXPECT_EQ(send("DictgetValue", list({t("d"), t("text")})), t("abc"));
}

TEST_F(ListCommands, ListHandleAnswersTheChangedListAndTheResult) {
  EXPECT_EQ(send("ListHandle", list({list({t("a"), t("b")}), t("pop")})), list({list({t("a")}), t("b")}));
  // A push without a value adds an empty text instead of doing nothing.
  EXPECT_EQ(send("ListHandle", list({list({t("a")}), t("push")})), list({list({t("a"), t("")}), kMissing}));
  // The new item goes in after every match, not just the first: "a" occurs twice, so "x" is
  // inserted twice, and the result 2 is the number of insertions.
  EXPECT_EQ(send("ListHandle", list({list({t("a"), t("b"), t("a")}), t("insertaftertheitem"), t("a"), t("x")})),
            list({list({t("a"), t("x"), t("b"), t("a"), t("x")}), i(2)}));
  // Taking from an empty list is no error: the pair is still answered, with a missing result.
  EXPECT_EQ(send("ListHandle", list({list({}), t("shift")})), list({list({}), kMissing}));
  EXPECT_EQ(send("ListHandle", list({list({t("a")}), t("nonsense")})), list({list({t("a")}), kMissing}));
  // Too few items, or a first item that is no list: empty reply.
  EXPECT_EQ(send("ListHandle", list({list({t("a")})})), kEmpty);
  // The text "a" is not taken as a one-item list here, though DictdeleteAllValue accepts a single
  // value in that way for its parameter.
  EXPECT_EQ(send("ListHandle", list({t("a"), t("count")})), kEmpty);
  // The store is not touched.
  EXPECT_EQ(send("DictallKeys", list({t("d")})), list({}));
}
