/*
 * Tests list operations chosen by a word, all through handleNSMutableArray, which changes the
 * given list in place and may also answer a value. Each test is mostly a table of cases with the
 * list before, the word, its operands, and the list and answer expected after; check() runs one
 * row. Capitals in the word do not matter, and positions count from 1. The last tests cover which
 * words count as queries and how booleans become integers.
 */
#include <gtest/gtest.h>

#include "library/ListOperations.h"
#include "commands/ValuePrinting.h"
#include "support/ScriptValues.h"

using namespace quillet;
using quillet::testing::i;
using quillet::testing::t;

namespace {

ScriptList L(std::initializer_list<ScriptValue> items) { return ScriptList(items); }
// Means that the operation answers nothing, which is different from answering 0 or an empty text.
const std::optional<ScriptValue> kNone;

// One row of a table. The operands follow the word in order and may be fewer than it can take,
// which is how the defaults are tested.
struct Case {
  const char* what;
  ScriptList list;
  const char* word;
  ScriptList operands;
  ScriptList expectedList;
  std::optional<ScriptValue> expectedResult;
};

// The operation gets a copy, so the row's own list remains available for the comparison below.
void check(const Case& c) {
  SCOPED_TRACE(c.what);
  ScriptList list = c.list;
  auto result = handleNSMutableArray(list, c.word, c.operands);
  EXPECT_EQ(list, c.expectedList);
  EXPECT_EQ(result, c.expectedResult);
  // Ties the two functions together: a word that isListQuery accepts must leave the list as it
  // was, whatever the row expects.
  if (isListQuery(c.word)) {
    EXPECT_EQ(list, c.list) << "a query changed the list";
  }
}

// Shared by many rows, so it is constant, and each row holds its own copy.
const ScriptList abc = L({t("a"), t("b"), t("c")});

}  // namespace

// Negative positions count from the end, so -1 is "c", and 0, 4 and -4 are outside the three items
// and answer nothing. A position of 2.9 is cut to 2 and gives "b"; rounding would give "c". A
// search without a match answers -1, while containsobject answers 1 or 0. An empty list inside a
// join adds empty text, hence "a--b".
TEST(ListOperations, ReadingOperations) {
  const Case cases[] = {
      {"objectatindex 1", abc, "objectatindex", {i(1)}, abc, t("a")},
      {"objectatindex -1", abc, "objectAtIndex", {i(-1)}, abc, t("c")},
      {"objectatindex 2 as text", abc, "objectatindex", {t("2")}, abc, t("b")},
      {"objectatindex 2.9 truncates", abc, "objectatindex", {ScriptValue::real(2.9)}, abc, t("b")},
      {"objectatindex 0", abc, "objectatindex", {i(0)}, abc, kNone},
      {"objectatindex past the end", abc, "objectatindex", {i(4)}, abc, kNone},
      {"objectatindex before the start", abc, "objectatindex", {i(-4)}, abc, kNone},
      {"objectatindex on an empty list", {}, "objectatindex", {i(1)}, {}, kNone},
      {"indexofobject c", abc, "indexofobject", {t("c")}, abc, i(3)},
      {"indexofobject z", abc, "indexofobject", {t("z")}, abc, i(-1)},
      {"indexofobject compares numbers by value", L({i(1), ScriptValue::real(2.0)}), "indexofobject", {i(2)},
       L({i(1), ScriptValue::real(2.0)}), i(2)},
      {"containsobject", abc, "containsobject", {t("b")}, abc, i(1)},
      {"containsobject is case-sensitive", abc, "containsobject", {t("B")}, abc, i(0)},
      {"text never equals a number", L({t("1")}), "containsobject", {i(1)}, L({t("1")}), i(0)},
      {"count", abc, "count", {}, abc, i(3)},
      {"length", {}, "LENGTH", {}, {}, i(0)},
      {"join with a separator", L({i(1), i(2), i(3)}), "join", {t(", ")}, L({i(1), i(2), i(3)}), t("1, 2, 3")},
      {"join without a separator", abc, "join", {}, abc, t("abc")},
      {"join of lists and records", L({t("a"), ScriptValue(ScriptList{}), t("b")}), "join", {t("-")},
       L({t("a"), ScriptValue(ScriptList{}), t("b")}), t("a--b")},
      {"isequaltoarray", abc, "isequaltoarray", {ScriptValue(abc)}, abc, i(1)},
      {"isequaltolist shorter", abc, "isequaltolist", {ScriptValue(L({t("a")}))}, abc, i(0)},
      {"isequaltolist on a non-list", abc, "isequaltolist", {t("abc")}, abc, i(0)},
      {"an unknown word", abc, "frobnicate", {i(1)}, abc, kNone},
  };
  for (const auto& c : cases) check(c);
}

// Of these words only pop and shift answer a value, and on an empty list they answer nothing.
// Where a list operand is required, anything else leaves the list unchanged.
TEST(ListOperations, AddingAndRemoving) {
  // A missing operand is an empty text for push and a count of zero for head. A count of zero
  // empties the list, but a negative count changes nothing, and neither does one above the length.
  // For uniq the first of equal items stays: 1 and 1.0 are equal, the text "1" is not, so 1 and
  // "1" remain.
  const Case cases[] = {
      {"pop", L({t("a"), t("b")}), "pop", {}, L({t("a")}), t("b")},
      {"pop on an empty list", {}, "pop", {}, {}, kNone},
      {"shift", abc, "shift", {}, L({t("b"), t("c")}), t("a")},
      {"shift on an empty list", {}, "shift", {}, {}, kNone},
      {"push", L({t("a")}), "push", {i(5)}, L({t("a"), i(5)}), kNone},
      {"push without v1 appends an empty text", L({t("a")}), "push", {}, L({t("a"), t("")}), kNone},
      {"addobject", {}, "addobject", {ScriptValue(abc)}, L({ScriptValue(abc)}), kNone},
      {"unshift", abc, "unshift", {t("z")}, L({t("z"), t("a"), t("b"), t("c")}), kNone},
      {"addobjectsfromarray", L({t("z")}), "addobjectsfromarray", {ScriptValue(abc)}, L({t("z"), t("a"), t("b"), t("c")}), kNone},
      {"addobjectsfromlist with a non-list", abc, "addobjectsfromlist", {t("x")}, abc, kNone},
      {"setlist", abc, "setlist", {ScriptValue(L({i(1)}))}, L({i(1)}), kNone},
      {"setarray with a non-list", abc, "setarray", {i(1)}, abc, kNone},
      {"head 2", abc, "head", {i(2)}, L({t("a"), t("b")}), kNone},
      {"trim 2", abc, "trim", {i(2)}, L({t("a"), t("b")}), kNone},
      {"head without v1 empties", abc, "head", {}, {}, kNone},
      {"head -1 changes nothing", abc, "head", {i(-1)}, abc, kNone},
      {"head 5 on three items", abc, "head", {i(5)}, abc, kNone},
      {"tail 2", abc, "tail", {i(2)}, L({t("b"), t("c")}), kNone},
      {"tail 0", abc, "tail", {i(0)}, {}, kNone},
      {"tail -2", abc, "tail", {i(-2)}, abc, kNone},
      {"removelastobject", abc, "removelastobject", {}, L({t("a"), t("b")}), kNone},
      {"removelastobject on empty", {}, "removelastobject", {}, {}, kNone},
      {"removeobject removes every equal item", L({t("a"), t("b"), t("a")}), "removeobject", {t("a")}, L({t("b")}), kNone},
      {"removeobject by numeric value", L({i(1), ScriptValue::real(1.0), t("1")}), "removeobject", {i(1)}, L({t("1")}), kNone},
      {"removeallobjects", abc, "removeallobjects", {}, {}, kNone},
      {"removeobjectsinarray", L({t("a"), t("b"), t("c"), t("a")}), "removeobjectsinarray", {ScriptValue(L({t("a"), t("c")}))},
       L({t("b")}), kNone},
      {"removeobjectsinlist with a non-list", abc, "removeobjectsinlist", {t("a")}, abc, kNone},
      {"uniq", L({t("a"), t("b"), t("a"), t("c"), t("b")}), "uniq", {}, abc, kNone},
      {"uniq of 1, 1.0 and the text 1", L({i(1), ScriptValue::real(1.0), t("1")}), "uniq", {}, L({i(1), t("1")}), kNone},
      {"uniq of lists and records", L({ScriptValue(abc), ScriptValue(abc), ScriptValue(ScriptRecord{})}), "uniq", {},
       L({ScriptValue(abc), ScriptValue(ScriptRecord{})}), kNone},
  };
  for (const auto& c : cases) check(c);
}

// An unknown order word, including a known one in the wrong case, sorts plainly. Ignoring case,
// "A" and "a" tie and keep the order they came in. The localized order compares digits as numbers,
// so x9 comes before x10, where plain text order would reverse them.
TEST(ListOperations, SortingAndInserting) {
  // The last two words take the item to look for first and the item to insert second. They answer
  // the number of insertions: "a" occurs twice, so 2, and without a match 0.
  const Case cases[] = {
      {"sort plainly", L({t("b"), t("A"), t("a")}), "sort", {}, L({t("A"), t("a"), t("b")}), kNone},
      {"sort with an unknown order word", L({t("b"), t("A"), t("a")}), "sort", {t("CaseInsensitiveCompare")},
       L({t("A"), t("a"), t("b")}), kNone},
      {"sort caseInsensitiveCompare", L({t("b"), t("A"), t("a")}), "sort", {t("caseInsensitiveCompare")},
       L({t("A"), t("a"), t("b")}), kNone},
      {"sort localizedStandardCompare", L({t("x10"), t("x9")}), "sort", {t("localizedStandardCompare")}, L({t("x9"), t("x10")}), kNone},
      {"sort numbers", L({i(10), ScriptValue::real(2.5), i(-3)}), "sort", {}, L({i(-3), ScriptValue::real(2.5), i(10)}), kNone},
      {"insertaftereveryitem", L({t("a"), t("b")}), "insertaftereveryitem", {t("x")}, L({t("a"), t("x"), t("b"), t("x")}), kNone},
      {"insertbeforeeveryitem", L({t("a"), t("b")}), "insertbeforeeveryitem", {t("x")}, L({t("x"), t("a"), t("x"), t("b")}), kNone},
      {"insertaftertheitem", L({t("a"), t("b"), t("a")}), "insertaftertheitem", {t("a"), t("x")},
       L({t("a"), t("x"), t("b"), t("a"), t("x")}), i(2)},
      {"insertbefortheitem", L({t("a"), t("b"), t("a")}), "insertbefortheitem", {t("b"), t("x")},
       L({t("a"), t("x"), t("b"), t("a")}), i(1)},
      {"insertaftertheitem with no match", abc, "insertaftertheitem", {t("z"), t("x")}, abc, i(0)},
  };
  for (const auto& c : cases) check(c);
}

TEST(ListOperations, TextOfEveryItem) {
  // The integer in the middle shows what each operation does with an item that is not text.
  const ScriptList mixed = L({t("a"), i(1), t("b")});
  // Groups are written $1 and $2, so "ab-cd" becomes "cd-ab", and a missing template deletes each
  // match. An invalid pattern leaves the list untouched rather than emptying it. Between them grep
  // and notgrep divide the list: an item that is not text never matches, so grep drops it and
  // notgrep keeps it.
  const Case cases[] = {
      {"appendtexttoeveryitem", abc, "appendtexttoeveryitem", {t("!")}, L({t("a!"), t("b!"), t("c!")}), kNone},
      {"prependtexttoeveryitem", abc, "prependtexttoeveryitem", {t(">")}, L({t(">a"), t(">b"), t(">c")}), kNone},
      {"numbers are not text", mixed, "appendtexttoeveryitem", {t("!")}, L({t("a!"), i(1), t("b!")}), kNone},
      {"a number operand is its decimal form", abc, "appendtexttoeveryitem", {i(7)}, L({t("a7"), t("b7"), t("c7")}), kNone},
      {"a list operand changes nothing", abc, "appendtexttoeveryitem", {ScriptValue(abc)}, abc, kNone},
      {"replacetexttoeveryitem", L({t("ab-cd"), t("x")}), "replacetexttoeveryitem", {t("(\\w+)-(\\w+)"), t("$2-$1")},
       L({t("cd-ab"), t("x")}), kNone},
      {"replacetexttoeveryitem with an empty template", L({t("a1b2")}), "replacetexttoeveryitem", {t("\\d")}, L({t("ab")}), kNone},
      {"replacetexttoeveryitem with an invalid pattern", abc, "replacetexttoeveryitem", {t("(")}, abc, kNone},
      {"grep", L({t("apple"), t("banana"), t("avocado")}), "grep", {t("^a")}, L({t("apple"), t("avocado")}), kNone},
      {"notgrep", L({t("apple"), t("banana"), t("avocado")}), "notgrep", {t("^a")}, L({t("banana")}), kNone},
      {"grep with inline flags", L({t("Apple"), t("banana")}), "grep", {t("(?i)^a")}, L({t("Apple")}), kNone},
      {"grep drops items that are not text", mixed, "grep", {t(".")}, L({t("a"), t("b")}), kNone},
      {"notgrep keeps items that are not text", mixed, "notgrep", {t(".")}, L({i(1)}), kNone},
      {"grep with an invalid pattern", abc, "grep", {t("[")}, abc, kNone},
  };
  for (const auto& c : cases) check(c);
}

// The operands are format, start and step; the item at position n gets start + (n - 1) * step.
// With start 0 and step 5 the third item gets 10. An empty format means the default, as if none
// were given.
TEST(ListOperations, PrependIndexToEveryItem) {
  // The hex row starts at 15, so its numbers read f and then 10. An item that is not text is left
  // alone but still uses up its number, so "b" after the 9 is 3 and not 2.
  const Case cases[] = {
      {"default format", abc, "prependindextoeveryitem", {}, L({t("1 : a"), t("2 : b"), t("3 : c")}), kNone},
      {"format, start and step", abc, "prependindextoeveryitem", {t("#%d-"), i(0), i(5)},
       L({t("#0-a"), t("#5-b"), t("#10-c")}), kNone},
      {"start and step as text", abc, "prependindextoeveryitem", {t(""), t("10"), t("-1")},
       L({t("10 : a"), t("9 : b"), t("8 : c")}), kNone},
      {"flags, width and %%", L({t("a")}), "prependindextoeveryitem", {t("%%%03d%% ")}, L({t("%001% a")}), kNone},
      {"length modifier and hex", L({t("a"), t("b")}), "prependindextoeveryitem", {t("%lx."), i(15)}, L({t("f.a"), t("10.b")}), kNone},
      {"items that are not text keep their number", L({t("a"), i(9), t("b")}), "prependindextoeveryitem", {},
       L({t("1 : a"), i(9), t("3 : b")}), kNone},
  };
  for (const auto& c : cases) check(c);

  // A format that is not exactly one integer conversion is refused and nothing is rendered.
  const char* refused[] = {"no conversion", "%s", "%@", "%n", "%d %d", "%*d", "%1$d", "%.*d", "%f",
                           "%c",            "%",  "%5",  "%ld%s", "%1000d", "%.500d", "%99999999999d"};
  // In printf terms, "%s" would take the number for a pointer, "%n" would write through it, and
  // "%d %d" or "%*d" would read arguments that were not passed. "%1000d" and "%.500d" hold a
  // single integer conversion and are still refused, so width and precision have limits too.
  for (const char* format : refused) {
    // Each format gets its own copy, so a change made by one cannot hide behind the next.
    ScriptList list = abc;
    EXPECT_EQ(handleNSMutableArray(list, "prependindextoeveryitem", L({t(format)})), kNone) << format;
    EXPECT_EQ(list, abc) << format;
  }
}

// An unknown word counts as a query as well, which fits the reading table, where "frobnicate"
// leaves the list alone and answers nothing.
TEST(ListOperations, QueriesAreTheOperationsThatNeverChangeTheList) {
  for (const char* word : {"objectatindex", "IndexOfObject", "containsobject", "count", "length", "join",
                           "isequaltoarray", "isequaltolist", "anything else"})
    EXPECT_TRUE(isListQuery(word)) << word;
  for (const char* word : {"pop", "Push", "sort", "uniq", "grep", "prependindextoeveryitem"})
    EXPECT_FALSE(isListQuery(word)) << word;
}

// A boolean equals 1 or 0 when items are compared, also inside nested lists, and a changing
// operation stores or answers it as an integer: pushing true gives 1, and popping false gives 0.
TEST(ListOperations, BooleansAreTheIntegersOneAndZero) {
  const ScriptValue yes(true), no(false);
  // Wraps a value in a list of its own, for the row that compares below the top level.
  auto nested = [](ScriptValue v) { return ScriptValue(ScriptList{std::move(v)}); };
  const Case cases[] = {
      {"uniq of true and 1", L({yes, i(1)}), "uniq", {}, L({i(1)}), kNone},
      {"uniq inside lists", L({nested(yes), nested(i(1))}), "uniq", {}, L({nested(i(1))}), kNone},
      {"containsobject true", L({i(1)}), "containsobject", {yes}, L({i(1)}), i(1)},
      {"indexofobject false", L({i(2), i(0)}), "indexofobject", {no}, L({i(2), i(0)}), i(2)},
      {"removeobject 1 removes true", L({yes, i(2), i(1)}), "removeobject", {i(1)}, L({i(2)}), kNone},
      {"isequaltoarray", L({i(1), i(0)}), "isequaltoarray", {ScriptValue(L({yes, no}))}, L({i(1), i(0)}), i(1)},
      {"push true", {}, "push", {yes}, L({i(1)}), kNone},
      {"pop answers an integer", L({no}), "pop", {}, {}, i(0)},
  };
  for (const auto& c : cases) {
    check(c);
    ScriptList list = c.list;
    // The copy used by check() is gone by now, so the operation runs again to look at the kind of
    // each item left. Equal values alone would not settle whether an item is still stored as a
    // boolean.
    handleNSMutableArray(list, c.word, c.operands);
    for (const auto& item : list) EXPECT_NE(item.kind(), ScriptValue::Kind::Boolean) << c.what;
  }
}
