/*
 * Fixes the rules by which script values are read, compared, edited and carried to and from the
 * engine's descriptors. Values are first read as integers, reals and flags and compared, then the
 * record and list helpers are tried, and last come the conversions in both directions. A
 * conversion gives either a complete value or none at all: one part that cannot be carried fails
 * the list or record around it. The placeholder test changes settings shared by the whole process
 * and puts them back at its end.
 */
#include <gtest/gtest.h>

#include "core/Descriptor.h"
#include "library/ListUtil.h"
#include "library/ScriptValue.h"

using namespace quillet;

namespace {

// Gives a braced list a definite type, so it can be handed on to overloaded constructors. A key is
// either text or a four-character code, and the two are never the same key.
ScriptRecord rec(std::initializer_list<std::pair<const RecordKey, ScriptValue>> entries) { return ScriptRecord(entries); }

}  // namespace

TEST(ReadingRules, IntegersRealsAndFlags) {
  // An empty optional means the value has no such reading at all, which differs from a reading of
  // 0 or false.
  struct Case {
    ScriptValue value;
    std::optional<int32_t> integer;
    std::optional<double> real;
    std::optional<bool> flag;
  };
  // Text is read from its leading number, and what follows is ignored. Integers drop the fraction
  // towards zero (-2.9 gives -2) and stop at the 32-bit limits instead of wrapping. The integer
  // reading knows no exponent, so "1e3x" is 1 as an integer but 1000 as a real. Flags have a rule
  // of their own: "true" and "yes" are true though their number is 0, while "000" is false.
  const Case cases[] = {
      {ScriptValue("12abc"), 12, 12.0, true},
      {ScriptValue("abc"), 0, 0.0, false},
      {ScriptValue("  -3.9"), -3, -3.9, true},
      {ScriptValue::real(2.9), 2, 2.9, true},
      {ScriptValue::real(-2.9), -2, -2.9, true},
      {ScriptValue(true), 1, 1.0, true},
      {ScriptValue("true"), 0, 0.0, true},
      {ScriptValue("  +007"), 7, 7.0, true},
      {ScriptValue("000"), 0, 0.0, false},
      {ScriptValue("yes"), 0, 0.0, true},
      {ScriptValue("99999999999"), INT32_MAX, 99999999999.0, true},
      {ScriptValue("-99999999999"), INT32_MIN, -99999999999.0, true},
      {ScriptValue("1e3x"), 1, 1000.0, true},
      {ScriptValue("inf"), 0, 0.0, false},
      {ScriptValue::integer(int64_t(1) << 40, IntegerWidth::Bits64), INT32_MAX, double(int64_t(1) << 40), true},
      {ScriptValue::missing(), std::nullopt, std::nullopt, std::nullopt},
      {ScriptValue(ScriptList{}), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(readInteger(c.value), c.integer);
    // Asserted, so that the dereference below happens only when both sides hold a number.
    ASSERT_EQ(readReal(c.value).has_value(), c.real.has_value());
    if (c.real) {
      EXPECT_DOUBLE_EQ(*readReal(c.value), *c.real);
    }
    EXPECT_EQ(readFlag(c.value), c.flag);
  }
}

// Integers and reals compare by numeric value, but a boolean never equals a number. Missing is the
// same value as the constant 'msng' and is distinct from null.
TEST(Equality, KindsAndNumbers) {
  EXPECT_EQ(ScriptValue::integer(2), ScriptValue::real(2.0));
  EXPECT_NE(ScriptValue::integer(1), ScriptValue(true));
  EXPECT_NE(ScriptValue::missing(), ScriptValue::null());
  EXPECT_EQ(ScriptValue::constant(FourCharCode("msng")), ScriptValue::missing());
  EXPECT_NE(ScriptValue("a"), ScriptValue("A"));
  EXPECT_EQ(ScriptValue(rec({{"a", ScriptValue(ScriptList{ScriptValue("x")})}})),
            ScriptValue(rec({{"a", ScriptValue(ScriptList{ScriptValue("x")})}})));
}

// Lowering goes down through records held directly in records and stops at a list, so "D" keeps
// its case there. Code keys are not text and pass through untouched.
TEST(LowercaseKeyDictionary, RecursesIntoRecordsNotLists) {
  ScriptRecord inner = rec({{"B", ScriptValue("b")}});
  ScriptRecord inList = rec({{"D", ScriptValue("d")}});
  ScriptRecord outer = rec({{"A", ScriptValue(inner)},
                            {"C", ScriptValue(ScriptList{ScriptValue(inList)})},
                            {FourCharCode("pnam"), ScriptValue("n")}});
  ScriptRecord lowered = lowercaseKeyDictionary(outer);
  ASSERT_TRUE(findKey(lowered, "a"));
  EXPECT_TRUE(findKey(findKey(lowered, "a")->record(), "b"));
  EXPECT_TRUE(findKey(findKey(lowered, "c")->list()[0].record(), "D"));
  EXPECT_TRUE(lowered.count(FourCharCode("pnam")));
  EXPECT_TRUE(findKey(outer, "A"));  // the given record is unchanged
  // Letters outside ASCII are lowered too, so the key has to be handled as UTF-8 and not byte by
  // byte.
  EXPECT_EQ(lowercaseKeyDictionary(rec({{"ÉTÉ", ScriptValue(true)}})).count(std::string("été")), 1u);
}

TEST(Placeholders, AbsentEntriesHoldThePlaceholder) {
  ScriptRecord record;
  ScriptList list;
  // With no placeholder set, an absent entry is stored as null. The later call with missing set
  // replaces that null under the same key.
  setSetObjectNullValue(std::nullopt);
  setObjectOrNull(record, "x", std::nullopt);
  EXPECT_TRUE(findKey(record, "x")->isNull());
  setSetObjectNullValue(ScriptValue::missing());
  setAddObjectOrNullObject(ScriptValue::missing());
  setObjectOrNull(record, "x", std::nullopt);
  addObjectOrNull(list, std::nullopt);
  addObjectOrNull(list, ScriptValue("y"));
  EXPECT_TRUE(findKey(record, "x")->isMissing());
  EXPECT_EQ(list, (ScriptList{ScriptValue::missing(), ScriptValue("y")}));
  // The placeholders outlive this test; left as missing, they would change what later tests in the
  // program store.
  setSetObjectNullValue(std::nullopt);
  setAddObjectOrNullObject(std::nullopt);
}

// Drops every earlier copy of the object, puts it in front and then cuts the list to max. {a, b,
// c, b} with d and a max of 2 becomes {d, a}. A negative max means no limit, and 0 empties the
// list, new object included.
TEST(AddObjectToFront, MostRecentlyUsed) {
  using L = std::vector<std::string>;
  struct Case {
    L list;
    std::string object;
    int32_t max;
    L expected;
  };
  const Case cases[] = {
      {{"a", "b", "c", "b"}, "b", 4, {"b", "a", "c"}},
      {{"a", "b", "c", "b"}, "d", 2, {"d", "a"}},
      {{"a", "b"}, "c", -1, {"c", "a", "b"}},
      {{"a", "b"}, "c", 0, {}},
  };
  // Taken by copy, because the function edits the list in place and the table is const.
  for (auto c : cases) {
    addObjectToFront(c.list, c.object, c.max);
    EXPECT_EQ(c.list, c.expected);
  }
  // The object may be the list's own element.
  L list{"x", "y"};
  // The argument names storage inside the vector being edited, so its text must outlast the
  // removal of the old copy.
  addObjectToFront(list, list[1], 5);
  EXPECT_EQ(list, (L{"y", "x"}));
}

TEST(DescriptorConversion, FromEngine) {
  using D = Descriptor;
  // A record with a user label and a language term keeps only the user label.
  D mixed = D::record({{std::string("Title"), D::text("t")}, {FourCharCode("pnam"), D::text("n")}});
  auto v = descriptorToValue(mixed);
  ASSERT_TRUE(v && v->isRecord());
  EXPECT_EQ(v->record().size(), 1u);
  EXPECT_TRUE(findKey(v->record(), "Title"));

  // Only language terms: code keys, not found by text.
  auto terms = descriptorToValue(D::record({{FourCharCode("pnam"), D::text("n")}}));
  ASSERT_TRUE(terms);
  EXPECT_FALSE(findKey(terms->record(), "pnam"));
  EXPECT_TRUE(terms->record().count(FourCharCode("pnam")));

  // A list of four kinds keeps them in order.
  auto list = descriptorToValue(D::list({D{DescType::kLong, int64_t(1)}, D{DescType::kDouble, 2.5}, D::text("x"),
                                         D::record({{std::string("k"), D::text("v")}})}));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->list().size(), 4u);
  EXPECT_EQ(list->list()[0].kind(), ScriptValue::Kind::Integer);
  EXPECT_EQ(list->list()[1].kind(), ScriptValue::Kind::Real);
  EXPECT_EQ(list->list()[2].kind(), ScriptValue::Kind::Text);
  EXPECT_EQ(list->list()[3].kind(), ScriptValue::Kind::Record);

  // Something with no text form fails its list and record whole.
  D unreadable{FourCharCode("alis"), int64_t(3)};
  EXPECT_FALSE(descriptorToValue(D::list({D::text("ok"), unreadable})));
  // The unreadable part sits under a language term, which a record with a user label would drop
  // anyway. It still fails the record, so being left out of the result does not excuse a part from
  // converting.
  EXPECT_FALSE(descriptorToValue(D::record({{FourCharCode("pnam"), unreadable}, {std::string("a"), D::text("")}})));
  // Unknown types that carry text are coerced to text.
  EXPECT_EQ(descriptorToValue(D{FourCharCode("furl"), std::string("file:///x")}), ScriptValue("file:///x"));

  // A short keeps only the low 16 bits: 70000 - 65536 = 4464. The unsigned long below keeps
  // 4000000000, which a signed 32-bit integer would turn negative.
  EXPECT_EQ(descriptorToValue(D{DescType::kShort, int64_t(70000)})->integerValue().value, int16_t(70000));
  EXPECT_EQ(descriptorToValue(D{DescType::kUnsignedLong, int64_t(4000000000)})->integerValue().value, 4000000000);
  EXPECT_EQ(descriptorToValue(D{DescType::kTrue, std::monostate{}}), ScriptValue(true));
  EXPECT_TRUE(descriptorToValue(D::missing())->isMissing());
  EXPECT_EQ(descriptorToValue(D{DescType::kEnum, FourCharCode("yes ")}), ScriptValue::constant(FourCharCode("yes ")));
}

// Each value must come back not just equal but of the same kind, and with the same integer width
// or real precision.
TEST(DescriptorConversion, ToEngineAndBack) {
  const ScriptValue values[] = {
      ScriptValue("héllo"),
      ScriptValue::integer(-5, IntegerWidth::Bits16),
      ScriptValue::integer(7, IntegerWidth::Bits32),
      ScriptValue::integer(4000000000, IntegerWidth::Unsigned32),
      ScriptValue::integer(int64_t(1) << 50, IntegerWidth::Bits64),
      ScriptValue::real(0.5, RealPrecision::Single),
      ScriptValue::real(0.1),
      ScriptValue::null(),
      ScriptValue::missing(),
      ScriptValue::constant(FourCharCode("abcd")),
      ScriptValue(ScriptList{ScriptValue("a"), ScriptValue(ScriptRecord{})}),
      ScriptValue(rec({{FourCharCode("pnam"), ScriptValue("n")}})),
      ScriptValue(rec({{"k", ScriptValue(ScriptList{})}})),
  };
  for (const auto& v : values) {
    auto d = valueToDescriptor(v);
    ASSERT_TRUE(d);
    auto back = descriptorToValue(*d);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    // Equality alone is too weak here, since the integer 2 equals the real 2.0; a number that
    // changed kind on the way would slip through.
    EXPECT_EQ(back->kind(), v.kind());
    if (v.kind() == ScriptValue::Kind::Integer) {
      EXPECT_EQ(back->integerValue().width, v.integerValue().width);
    }
    if (v.kind() == ScriptValue::Kind::Real) {
      EXPECT_EQ(back->realValue().precision, v.realValue().precision);
    }
  }
  // No boolean reaches the script: it goes as the short integer 1 or 0.
  auto b = valueToDescriptor(ScriptValue(true));
  EXPECT_EQ(b->type, DescType::kShort);
  // An integer 1 does not equal a boolean true, so booleans do not survive the round trip and are
  // absent from the table above.
  EXPECT_EQ(descriptorToValue(*b), ScriptValue::integer(1));
  // A record mixing text and code keys fails, and so does a list holding it.
  ScriptValue mixed(rec({{"a", ScriptValue("x")}, {FourCharCode("pnam"), ScriptValue("y")}}));
  EXPECT_FALSE(valueToDescriptor(mixed));
  EXPECT_FALSE(argumentListDescriptor({ScriptValue("ok"), mixed}));
  EXPECT_TRUE(argumentListDescriptor({ScriptValue("ok")}));
}

// Wraps a leaf in five more lists than the depth limit. The conversion gives no value instead of
// one cut off at the limit.
TEST(DescriptorConversion, RefusesExcessiveNesting) {
  Descriptor d = Descriptor::text("leaf");
  for (int i = 0; i < kMaxValueDepth + 5; ++i) d = Descriptor::list({std::move(d)});
  EXPECT_FALSE(descriptorToValue(d));
}
