/*
 * Checks how script values are ordered, from the bottom up: turning a word into an order,
 * comparing two texts under that order, then sorting lists with it. The expected results are
 * literals, so a change in collation shows up as a changed sign or position. sortValues reorders
 * the list it is given, and the tests therefore compare the list itself after the call.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "library/ValueOrder.h"
#include "commands/ValuePrinting.h"
#include "support/ScriptValues.h"

using namespace quillet;
using quillet::testing::textList;

// The lookup is exact: a word in the wrong case, like an empty one, gives no order at all, not a
// fallback to Plain.
TEST(ValueOrder, OrderWordsAreComparedWithTheirCase) {
  EXPECT_EQ(valueOrderNamed("compare"), ValueOrder::Plain);
  EXPECT_EQ(valueOrderNamed("caseInsensitiveCompare"), ValueOrder::CaseInsensitive);
  EXPECT_EQ(valueOrderNamed("localizedCaseInsensitiveCompare"), ValueOrder::LocalizedCaseInsensitive);
  EXPECT_EQ(valueOrderNamed("localizedStandardCompare"), ValueOrder::LocalizedStandard);
  EXPECT_EQ(valueOrderNamed("caseinsensitivecompare"), std::nullopt);
  EXPECT_EQ(valueOrderNamed(""), std::nullopt);
}

TEST(ValueOrder, CompareTexts) {
  struct Case {
    const char *a, *b;
    ValueOrder order;
    // Compared for equality, so compareTexts has to return exactly -1, 0 or 1; a raw difference of
    // the right sign would fail.
    int expected;
  };
  // For "file9" and "file10", Plain reaches '9' against '1' and answers 1, while LocalizedStandard
  // reads the digits as the numbers 9 and 10 and answers -1. The last row fails if texts are
  // compared by UTF-16 unit, because U+1F600 starts with the surrogate D83D, which is below FF41.
  const Case cases[] = {
      {"a", "B", ValueOrder::Plain, 1},  // upper case orders before lower case
      {"a", "B", ValueOrder::CaseInsensitive, -1},
      {"b", "B", ValueOrder::Plain, 1},
      {"b", "B", ValueOrder::CaseInsensitive, 0},
      {"b", "B", ValueOrder::LocalizedCaseInsensitive, 0},
      {"same", "same", ValueOrder::Plain, 0},
      {"", "a", ValueOrder::Plain, -1},
      {"é", "f", ValueOrder::Plain, 1},  // by code point
      {"é", "f", ValueOrder::LocalizedCaseInsensitive, -1},
      {"file9", "file10", ValueOrder::Plain, 1},
      {"file9", "file10", ValueOrder::LocalizedStandard, -1},
      {"File9", "file10", ValueOrder::LocalizedStandard, -1},
      {"\xf0\x9f\x98\x80", "\xef\xbd\x81", ValueOrder::Plain, 1},  // U+1F600 after U+FF41
  };
  for (const auto& c : cases) EXPECT_EQ(compareTexts(c.a, c.b, c.order), c.expected) << c.a << " / " << c.b;
}

TEST(ValueOrder, SortTexts) {
  ScriptList plain = textList({"b", "A", "a"});
  sortValues(plain, ValueOrder::Plain);
  EXPECT_EQ(plain, textList({"A", "a", "b"}));

  ScriptList folded = textList({"b", "a", "A", "B"});
  sortValues(folded, ValueOrder::CaseInsensitive);
  // Equal letters stay together, in the order they had.
  EXPECT_EQ(folded, textList({"a", "A", "b", "B"}));

  ScriptList names = textList({"img12.png", "img2.png", "IMG1.png"});
  sortValues(names, ValueOrder::LocalizedStandard);
  EXPECT_EQ(names, textList({"IMG1.png", "img2.png", "img12.png"}));
}

TEST(ValueOrder, MixedKindsSortWithoutFailing) {
  // The kinds sort in groups: numbers, then texts, then the list, then the missing value. A
  // boolean counts as a number, so true lands as 1 between -1 and 2.5.
  ScriptList mixed{ScriptValue("b"),           ScriptValue::integer(10), ScriptValue(ScriptList{}),
                   ScriptValue::real(NAN),     ScriptValue(true),        ScriptValue::real(2.5),
                   ScriptValue::missing(),     ScriptValue("a"),         ScriptValue::integer(-1)};
  for (ValueOrder order : {ValueOrder::Plain, ValueOrder::CaseInsensitive, ValueOrder::LocalizedStandard}) {
    ScriptList sorted = mixed;
    sortValues(sorted, order);
    ASSERT_EQ(sorted.size(), mixed.size());
    EXPECT_EQ(sorted[0], ScriptValue::integer(-1));
    EXPECT_EQ(sorted[1], ScriptValue(true));
    EXPECT_EQ(sorted[2], ScriptValue::real(2.5));
    EXPECT_EQ(sorted[3], ScriptValue::integer(10));
    // NaN is unequal to itself, so it needs isnan here. It also needs a fixed place after the
    // other numbers, since a bare "<" would call it equivalent to all of them and break the
    // ordering a sort relies on.
    EXPECT_TRUE(std::isnan(sorted[4].realValue().value));
    EXPECT_EQ(sorted[5], ScriptValue("a"));
    EXPECT_EQ(sorted[6], ScriptValue("b"));
    EXPECT_EQ(sorted[7], ScriptValue(ScriptList{}));
    EXPECT_EQ(sorted[8], ScriptValue::missing());
  }
}
