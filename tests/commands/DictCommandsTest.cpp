/*
 * Drives the dictionary commands through send, which takes a command name and one parameter, and
 * compares each reply with an exact value. Three replies have to be kept apart: a value, kMissing
 * when a lookup or operation yields nothing, and kEmpty when a command has no reply to give, for
 * instance after a wrong item count. Calls within a test build on what earlier ones stored, so
 * their order matters; the tables of stored values send Dictinit before each row to start from an
 * empty store. Where a reply cannot show the effect, the test reads store() or savedStore(), or
 * calls relaunch() to see what was saved.
 */
#include <cmath>

#include "commands/StoreTestSupport.h"
#include "support/ScriptValues.h"

using namespace quillet;
using quillet::testing::kEmpty;
using quillet::testing::kMissing;
using quillet::testing::i;
using quillet::testing::t;
using quillet::testing::list;

namespace {

ScriptValue r(double v) { return ScriptValue::real(v); }

// Call sites spell their keys as std::string or FourCharCode, because a record key can be either
// and the two are different keys.
ScriptValue record(std::initializer_list<std::pair<const RecordKey, ScriptValue>> entries) {
  return ScriptValue(ScriptRecord(entries));
}

class DictCommands : public quillet::testing::StoreTest {};

}  // namespace

// Reading is enough to create a dictionary: nothing is set here, yet "prefs" ends up in the saved
// store as an empty record.
TEST_F(DictCommands, GetValueCreatesTheDictionaryAndAnswersTheDefault) {
  EXPECT_EQ(send("DictgetValue", list({t("prefs"), t("k")})), kMissing);
  EXPECT_EQ(send("DictallKeys", list({t("prefs")})), list({}));
  EXPECT_EQ(send("DictgetValue", list({t("prefs"), t("k"), i(5)})), i(5));
  EXPECT_EQ(send("DictallKeys", list({t("prefs")})), list({}));  // the default is not stored
  // An empty key list is also what an unused name answers, so the replies above cannot prove that
  // the dictionary exists. The saved form can, and it has to be written before savedStore() is
  // compared.
  store().saveToDefaults();
  EXPECT_EQ(savedStore(), record({{std::string("prefs"), record({})}}));
}

// DictsetValue wants exactly three items, DictgetList and DictdeleteValue two, and
// DictdeleteAllValue one. Any other count tried here is ignored as a whole, with an empty reply,
// and extra items are not merely dropped.
TEST_F(DictCommands, SetGetDeleteAndTheirItemCounts) {
  EXPECT_EQ(send("DictsetValue", list({t("p"), t("k"), i(1), i(2)})), kEmpty);  // four items: nothing
  EXPECT_EQ(send("DictsetValue", list({t("p"), t("k")})), kEmpty);
  // A successful set answers kEmpty too, so only this read shows that the two calls above stored
  // nothing.
  EXPECT_EQ(send("DictgetValue", list({t("p"), t("k")})), kMissing);

  EXPECT_EQ(send("DictsetValue", list({t("p"), t("k"), list({i(1), t("x")})})), kEmpty);
  // The key exists, so the default 5 plays no part.
  EXPECT_EQ(send("DictgetValue", list({t("p"), t("k"), i(5)})), list({i(1), t("x")}));
  EXPECT_EQ(send("DictgetList", list({t("p"), t("k")})), list({i(1), t("x")}));
  // For an absent key DictgetList answers an empty list where DictgetValue answers the missing
  // value. It takes no default: the third item in the next call makes the reply empty.
  EXPECT_EQ(send("DictgetList", list({t("p"), t("absent")})), list({}));
  EXPECT_EQ(send("DictgetList", list({t("p"), t("k"), t("extra")})), kEmpty);

  // A name or key that is not text is its textual form.
  send("DictsetValue", list({i(12), r(1.5), t("v")}));
  // Number 12 and real 1.5 are found again under "12" and "1.5". This holds for dictionary names
  // and their direct keys; keys inside a stored record keep numbers and text apart.
  EXPECT_EQ(send("DictgetValue", list({t("12"), t("1.5")})), t("v"));

  // The reply is the same whether or not something was deleted, so the read after each of the two
  // deletes tells them apart: the value survives three items and is gone after two.
  EXPECT_EQ(send("DictdeleteValue", list({t("p"), t("k"), t("extra")})), kEmpty);
  EXPECT_EQ(send("DictgetValue", list({t("p"), t("k")})), list({i(1), t("x")}));
  EXPECT_EQ(send("DictdeleteValue", list({t("p"), t("k")})), kEmpty);
  EXPECT_EQ(send("DictgetValue", list({t("p"), t("k")})), kMissing);
  // Deleting a key that was not set has to pass quietly; the reply is not compared.
  send("DictdeleteValue", list({t("p"), t("never there")}));

  send("DictsetValue", list({t("p"), t("a"), i(1)}));
  // With a second item nothing is cleared, and "a" is still listed. Ignoring the extra item would
  // wipe the whole dictionary.
  EXPECT_EQ(send("DictdeleteAllValue", list({t("p"), t("extra")})), kEmpty);
  EXPECT_EQ(send("DictallKeys", list({t("p")})), list({t("a")}));
  EXPECT_EQ(send("DictdeleteAllValue", t("p")), kEmpty);  // a single value is a one-item list
  EXPECT_EQ(send("DictallKeys", list({t("p")})), list({}));

  send("DictsetValue", list({t("q"), t("a"), i(1)}));
  // Dictinit is sent without a parameter and empties the store. "q" is filled first so that there
  // is something to lose.
  EXPECT_EQ(send("Dictinit", std::nullopt), kEmpty);
  EXPECT_EQ(send("DictgetValue", list({t("q"), t("a")})), kMissing);
}

// Two names and two keys that differ only in case give separate entries, and the mixed pair "A"
// with "count" finds neither. Operation words are treated differently: "APPEND" works like
// "append" in the text test.
TEST_F(DictCommands, NamesAndKeysDifferByCase) {
  send("DictsetValue", list({t("A"), t("Count"), i(1)}));
  send("DictsetValue", list({t("a"), t("count"), i(2)}));
  EXPECT_EQ(send("DictgetValue", list({t("A"), t("Count")})), i(1));
  EXPECT_EQ(send("DictgetValue", list({t("a"), t("count")})), i(2));
  EXPECT_EQ(send("DictgetValue", list({t("A"), t("count")})), kMissing);
}

// The store has no separate boolean for the script: true is read back as the integer 1, both in
// the same run and from the saved file.
TEST_F(DictCommands, ABooleanComesBackAsAnInteger) {
  send("DictsetValue", list({t("p"), t("flag"), ScriptValue(true)}));
  auto v = send("DictgetValue", list({t("p"), t("flag")}));
  ASSERT_TRUE(v);
  // The kind is compared by itself so that the test does not depend on how values of different
  // kinds compare for equality.
  EXPECT_EQ(v->kind(), ScriptValue::Kind::Integer);
  EXPECT_EQ(*v, i(1));
  relaunch();
  EXPECT_EQ(send("DictgetValue", list({t("p"), t("flag")})), i(1));
}

// Each key is stored with itself as value, so keys and values must come back in the same order for
// the same order word.
TEST_F(DictCommands, AllKeysAndAllValuesInEachOrder) {
  for (const char* k : {"b", "A", "a", "B10", "B9"}) send("DictsetValue", list({t("d"), t(k), t(k)}));
  // "compare" goes by character code: capitals precede small letters, and "B10" precedes "B9"
  // because '1' is less than '9'.
  EXPECT_EQ(send("DictallKeys", list({t("d"), t("compare")})), list({t("A"), t("B10"), t("B9"), t("a"), t("b")}));
  EXPECT_EQ(send("DictallValues", list({t("d"), t("compare")})), list({t("A"), t("B10"), t("B9"), t("a"), t("b")}));
  auto folded = send("DictallKeys", list({t("d"), t("caseInsensitiveCompare")}));
  ASSERT_TRUE(folded && folded->isList());
  // Without case, "a" and "A" are equal and either may come first, so only the end of the list is
  // certain: "b", "b10", "b9". Comparing the whole list would tie the test to the order of equal
  // keys.
  EXPECT_EQ(folded->list().back(), t("B9"));
  EXPECT_EQ(send("DictallValues", list({t("d"), t("localizedStandardCompare")})),
            list({t("a"), t("A"), t("b"), t("B9"), t("B10")}));
  // An order word in another case sorts nothing: the dictionary's own order.
  auto unsorted = send("DictallKeys", list({t("d"), t("Compare")}));
  ASSERT_TRUE(unsorted && unsorted->isList());
  // Order words are matched by exact case, unlike operation words. With no sorting the order is
  // unspecified, so only the number of keys can be compared.
  EXPECT_EQ(unsorted->list().size(), 5u);
  // Values of different kinds sort without failing.
  send("DictsetValue", list({t("m"), t("1"), i(3)}));
  send("DictsetValue", list({t("m"), t("2"), t("x")}));
  send("DictsetValue", list({t("m"), t("3"), list({})}));
  // The expected order for mixed kinds is number, text, list, which is a fixed answer and not
  // merely the absence of a failure.
  EXPECT_EQ(send("DictallValues", list({t("m"), t("localizedCaseInsensitiveCompare")})), list({i(3), t("x"), list({})}));
}

// DictHandleText takes name, key, word and up to two arguments. "append" stores its result, while
// "compare" only answers -1, 0 or 1 and leaves the store as it was.
TEST_F(DictCommands, HandleText) {
  struct Case {
    const char* what;
    // With nullopt the key is not set at all, which differs from storing a missing value.
    std::optional<ScriptValue> stored;
    ScriptList operation;  // word, v1, v2
    ScriptValue reply;
    // With nullopt the key must still be absent afterwards, so an operation that creates it by
    // accident fails the row.
    std::optional<ScriptValue> storedAfter;
  };
  // An absent key counts as empty text: appending "b" gives "b", and comparing it with "a" gives
  // -1 without creating the key. Numbers are not turned into text on either side; the reply is
  // then missing and the stored value stays. By character code 'a' is 97 and 'B' is 66, hence 1,
  // while ignoring case "a" comes before "b", hence -1. As names, "x9" precedes "x10" because the
  // digits count as 9 and 10.
  const Case cases[] = {
      {"append to an absent key", std::nullopt, {t("append"), t("b")}, t("b"), t("b")},
      {"append", t("a"), {t("APPEND"), t("b")}, t("ab"), t("ab")},
      {"append without v1", t("a"), {t("append")}, t("a"), t("a")},
      {"append to a number", i(3), {t("append"), t("b")}, kMissing, i(3)},
      {"append a number", t("a"), {t("append"), i(1)}, kMissing, t("a")},
      {"compare a with B", t("a"), {t("compare"), t("B")}, i(1), t("a")},
      {"compare a with B ignoring case", t("a"), {t("compare"), t("B"), t("caseInsensitiveCompare")}, i(-1), t("a")},
      {"compare b with B", t("b"), {t("compare"), t("B")}, i(1), t("b")},
      {"compare b with B ignoring case", t("b"), {t("compare"), t("B"), t("caseInsensitiveCompare")}, i(0), t("b")},
      {"compare b with B in the locale", t("b"), {t("compare"), t("B"), t("localizedCaseInsensitiveCompare")}, i(0), t("b")},
      {"compare x9 with x10 as names", t("x9"), {t("compare"), t("x10"), t("localizedStandardCompare")}, i(-1), t("x9")},
      {"compare absent with a", std::nullopt, {t("compare"), t("a")}, i(-1), std::nullopt},
      {"another word", t("a"), {t("prepend"), t("b")}, kMissing, t("a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows use the same name and key. Without this reset, a row that expects an absent key
    // would find the value of the row before it.
    send("Dictinit", std::nullopt);
    if (c.stored) send("DictsetValue", list({t("d"), t("k"), *c.stored}));
    ScriptList parameter{t("d"), t("k")};
    parameter.insert(parameter.end(), c.operation.begin(), c.operation.end());
    EXPECT_EQ(send("DictHandleText", ScriptValue(parameter)), c.reply);
    // Reads the store directly because DictgetValue answers the missing value for an absent key
    // and could not tell that from a stored one. contains() is asked first, so at() runs only on a
    // key that exists.
    EXPECT_EQ(store().dictionary("d").contains("k") ? std::optional(store().dictionary("d").at("k")) : std::nullopt,
              c.storedAfter);
  }
  // Without an operation word the reply is empty, whereas an unknown word answers the missing
  // value.
  EXPECT_EQ(send("DictHandleText", list({t("d"), t("k")})), kEmpty);
}

// DictHandleNumber applies a word to the stored number, stores the result and answers it. When the
// operation cannot be done, it answers the missing value and leaves the store alone.
TEST_F(DictCommands, HandleNumber) {
  // "+" three times on an absent key.
  for (double expected : {1.0, 2.0, 3.0}) {
    // The absent key counts as 0, and there is no reset between rounds, so the replies are 0+1,
    // 1+1 and 2+1. The reply is a real although the operand is an integer.
    auto v = send("DictHandleNumber", list({t("n"), t("k"), t("+"), i(1)}));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind(), ScriptValue::Kind::Real);
    EXPECT_EQ(*v, r(expected));
  }
  struct Case {
    const char* what;
    std::optional<ScriptValue> stored;
    ScriptList operation;  // word, v1
    ScriptValue reply;
    // Failing rows repeat the stored value here, which is how the table shows that a failed
    // operation writes nothing.
    std::optional<ScriptValue> storedAfter;
  };
  // Operand text is read up to the first character that does not fit a number: " 2.5abc" is 2.5,
  // so 1 becomes 3.5, and "abc" is 0. Stored text gets no such reading, so "3" is refused.
  // Arithmetic is decimal: 0.1 + 0.2 is 0.3, where binary reals give 0.30000000000000004. A zero
  // divisor, a result too large for a real and a stored infinity all fail. "not" answers 1 for 0,
  // for an absent key and also for 0.5, and 0 for 2.
  const Case cases[] = {
      {"minus", i(3), {t("-"), i(2)}, r(1), r(1)},
      {"times", r(1.5), {t("*"), t("4")}, r(6), r(6)},
      {"divide", i(1), {t("/"), i(4)}, r(0.25), r(0.25)},
      {"decimal, not binary", r(0.1), {t("+"), r(0.2)}, r(0.3), r(0.3)},
      {"operand text read as a number", i(1), {t("+"), t(" 2.5abc")}, r(3.5), r(3.5)},
      {"operand text without a number", i(1), {t("+"), t("abc")}, r(1), r(1)},
      {"absent operand is 0", i(7), {t("+")}, r(7), r(7)},
      {"a boolean is a number", ScriptValue(true), {t("+"), i(1)}, r(2), r(2)},
      {"64-bit integers", ScriptValue::integer(INT64_MAX, IntegerWidth::Bits64), {t("-"), ScriptValue::integer(INT64_MAX, IntegerWidth::Bits64)}, r(0), r(0)},
      {"division by zero keeps the store", i(5), {t("/"), i(0)}, kMissing, i(5)},
      {"division by zero text", i(5), {t("/"), t("0.0")}, kMissing, i(5)},
      {"overflow keeps the store", r(1e308), {t("*"), i(10)}, kMissing, r(1e308)},
      {"huge operand text", i(1), {t("+"), t("1e999999999999999999999")}, kMissing, i(1)},
      {"stored text", t("3"), {t("+"), i(1)}, kMissing, t("3")},
      {"stored list", list({}), {t("not")}, kMissing, list({})},
      {"operand list", i(1), {t("+"), list({i(1)})}, kMissing, i(1)},
      {"stored infinity", r(INFINITY), {t("+"), i(1)}, kMissing, r(INFINITY)},
      {"not on 0", i(0), {t("not")}, i(1), i(1)},
      {"not on 0.5", r(0.5), {t("not")}, i(1), i(1)},
      {"not on 2", i(2), {t("not")}, i(0), i(0)},
      {"not on absent", std::nullopt, {t("not")}, i(1), i(1)},
      {"another word", i(2), {t("%"), i(2)}, kMissing, i(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    send("Dictinit", std::nullopt);
    if (c.stored) send("DictsetValue", list({t("n"), t("k"), *c.stored}));
    ScriptList parameter{t("n"), t("k")};
    parameter.insert(parameter.end(), c.operation.begin(), c.operation.end());
    auto reply = send("DictHandleNumber", ScriptValue(parameter));
    EXPECT_EQ(reply, c.reply);
    // Failed rows have no number kind to compare. In this table arithmetic answers a real, even
    // for 64-bit operands whose difference is 0, and "not" answers an integer.
    if (reply && reply->kind() != ScriptValue::Kind::Missing) {
      EXPECT_EQ(reply->kind(), c.operation[0] == t("not") ? ScriptValue::Kind::Integer : ScriptValue::Kind::Real);
    }
    // As in the text test, the direct read keeps an absent key apart from a missing value.
    EXPECT_EQ(store().dictionary("n").contains("k") ? std::optional(store().dictionary("n").at("k")) : std::nullopt,
              c.storedAfter);
  }
}

// The stored number stays a 38-digit decimal from one operation to the next; the script gets the
// nearest real, or an integer where a real cannot hold the whole number.
TEST_F(DictCommands, NumbersStayDecimalBetweenOperations) {
  // Between 2^53 and 2^54 reals are 2 apart, and this number is odd, so no real holds it. Any step
  // that passes through a real changes the last digit and fails the comparison.
  const ScriptValue big = ScriptValue::integer(12345678901234567, IntegerWidth::Bits64);
  // Up to 9007199254740992 a real holds every whole number; the next one, 9007199254740993, is the
  // first it cannot hold.
  const ScriptValue twoTo53 = ScriptValue::integer(int64_t(1) << 53, IntegerWidth::Bits64);
  struct Step {
    const char* op;
    ScriptValue operand;
  };
  struct Case {
    const char* what;
    std::optional<ScriptValue> stored;
    // Sent in order to one key with no reset between them, so each step works on the decimal that
    // the one before it left.
    std::vector<Step> steps;
    // Only the last reply is compared, but its kind counts as well as its value.
    ScriptValue last;
  };
  // 1/3 keeps 38 threes, and times 3 gives 38 nines, whose nearest real is 1. Three tenths minus
  // 0.3 is exactly 0, where binary reals leave about 5.6e-17. 2^53 + 1 is answered as an integer,
  // but after + 1, + 1, - 2 the value fits a real again and is answered as one. INT64_MAX times 10
  // is beyond 64 bits, so a real is the only form left and digits are lost.
  const Case cases[] = {
      {"a third times three", i(1), {{"/", i(3)}, {"*", i(3)}}, r(1)},
      {"tenths add up", std::nullopt, {{"+", r(0.1)}, {"+", r(0.1)}, {"+", r(0.1)}, {"-", r(0.3)}}, r(0)},
      {"a counter past 2^53", twoTo53, {{"+", i(1)}}, ScriptValue::integer((int64_t(1) << 53) + 1, IntegerWidth::Bits64)},
      {"a counter past 2^53, twice", twoTo53, {{"+", i(1)}, {"+", i(1)}, {"-", i(2)}}, r(9007199254740992.0)},
      {"17 digits plus 0", big, {{"+", i(0)}}, big},
      {"17 digits as text", std::nullopt, {{"+", t("12345678901234567")}}, big},
      {"beyond 64 bits is a real", ScriptValue::integer(INT64_MAX, IntegerWidth::Bits64), {{"*", i(10)}}, r(9.223372036854775807e19)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    send("Dictinit", std::nullopt);
    if (c.stored) send("DictsetValue", list({t("n"), t("k"), *c.stored}));
    std::optional<ScriptValue> reply;
    for (const auto& step : c.steps) reply = send("DictHandleNumber", list({t("n"), t("k"), t(step.op), step.operand}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind(), c.last.kind());
    EXPECT_EQ(*reply, c.last);
    // A plain read gives the same rounded value and kind as the last reply; the longer decimal
    // behind it does not show.
    EXPECT_EQ(send("DictgetValue", list({t("n"), t("k")})), c.last);
  }
  // Setting the key anew forgets the decimal: the next operation starts from the value set.
  send("DictsetValue", list({t("n"), t("k"), i(1)}));
  // Leaves a 38-digit third behind the key, so that the next set has a decimal to displace.
  send("DictHandleNumber", list({t("n"), t("k"), t("/"), i(3)}));
  send("DictsetValue", list({t("n"), t("k"), r(1.0 / 3)}));
  // The real 1/3 counts as 0.3333333333333333, and three times that is 0.9999999999999999. If the
  // decimal from the division had survived the set, the reply would be 1, as in the first row of
  // the table.
  EXPECT_EQ(send("DictHandleNumber", list({t("n"), t("k"), t("*"), i(3)})), r(0.9999999999999999));
  // The store keeps the value the script sees across a relaunch.
  send("DictsetValue", list({t("n"), t("c"), big}));
  // Leaves 12345678901234568. After the relaunch another 1 gives 12345678901234569, which is odd
  // and therefore answered as an integer.
  send("DictHandleNumber", list({t("n"), t("c"), t("+"), i(1)}));
  relaunch();
  EXPECT_EQ(send("DictHandleNumber", list({t("n"), t("c"), t("+"), i(1)})),
            ScriptValue::integer(12345678901234569, IntegerWidth::Bits64));
}

TEST_F(DictCommands, HandleDictOnAStoredRecord) {
  // The value comes before the key: 10 is stored under "a". The key "rec" was not used before, so
  // the operation starts from an empty record. Words that change the record answer the missing
  // value, so later calls have to show the effect.
  EXPECT_EQ(send("DictHandleDict", list({t("d"), t("rec"), t("setobjectforkey"), i(10), t("a")})), kMissing);
  EXPECT_EQ(send("DictHandleDict", list({t("d"), t("rec"), t("objectforkey"), t("a")})), i(10));
  EXPECT_EQ(send("DictHandleDict", list({t("d"), t("rec"), t("count")})), i(1));
  EXPECT_EQ(send("DictgetValue", list({t("d"), t("rec")})), record({{std::string("a"), i(10)}}));
  // An unknown word changes nothing and answers the missing value.
  EXPECT_EQ(send("DictHandleDict", list({t("d"), t("rec"), t("explode")})), kMissing);
  // A stored value that is not a record: empty reply, no change.
  send("DictsetValue", list({t("d"), t("text"), t("hello")}));
  // The empty reply marks a stored value of the wrong kind, while an unknown word on a proper
  // record answers the missing value. The text is read back to show that it was not replaced by a
  // record.
  EXPECT_EQ(send("DictHandleDict", list({t("d"), t("text"), t("count")})), kEmpty);
  EXPECT_EQ(send("DictgetValue", list({t("d"), t("text")})), t("hello"));
  EXPECT_EQ(send("DictHandleDict", list({t("d"), t("text")})), kEmpty);
  // Records loaded from the user defaults change like any other.
  relaunch();
  send("DictHandleDict", list({t("d"), t("rec"), t("setobjectforkey"), i(11), t("b")}));
  // "a" was set before the relaunch and "b" after it; both being listed shows that the loaded
  // record was changed and not replaced.
  EXPECT_EQ(send("DictHandleDict", list({t("d"), t("rec"), t("allkeys"), t("compare")})), list({t("a"), t("b")}));
}

// A number used as a key is a key of its own, apart from its text form; 1, 1.0 and true are one
// key. A record holding one has no form the script can receive, but the store keeps it.
TEST_F(DictCommands, NumberKeysAreKeysOfTheirOwn) {
  // Puts the dictionary name and the key in front of the operation. Every call works on the same
  // stored record, so the calls below depend on their order.
  auto op = [&](std::initializer_list<ScriptValue> items) {
    ScriptList parameter{t("d"), t("rec")};
    parameter.insert(parameter.end(), items);
    return send("DictHandleDict", ScriptValue(parameter));
  };
  EXPECT_EQ(op({t("setobjectforkey"), t("number"), i(5)}), kMissing);
  EXPECT_EQ(op({t("setobjectforkey"), t("text"), t("5")}), kMissing);
  EXPECT_EQ(op({t("setobjectforkey"), t("one"), r(1.0)}), kMissing);
  EXPECT_EQ(op({t("setobjectforkey"), t("half"), r(0.5)}), kMissing);
  // A NaN key is ignored, but the reply is the same as for a successful set. The count of 4 below
  // and the NaN row in the table show that nothing was stored.
  EXPECT_EQ(op({t("setobjectforkey"), t("ignored"), r(NAN)}), kMissing);
  struct Case {
    ScriptValue key;
    ScriptValue value;
  };
  // Five sets leave four keys: 5, "5", 1 and 0.5. The integer 5 and the real 5.0 find the same
  // entry, the text "5" finds its own, and true finds the entry that was set with 1.0.
  const Case cases[] = {
      {i(5), t("number")}, {r(5.0), t("number")}, {t("5"), t("text")},   {i(1), t("one")},
      {ScriptValue(true), t("one")}, {r(0.5), t("half")}, {r(NAN), kMissing}, {i(6), kMissing},
  };
  // The first pass reads the record in memory, the second reads it after a save and load. The
  // relaunch that ends the second pass means the removals below also act on a loaded record.
  for (bool relaunched : {false, true}) {
    SCOPED_TRACE(relaunched ? "after a relaunch" : "before");
    for (const auto& c : cases) EXPECT_EQ(op({t("objectforkey"), c.key}), c.value) << ::testing::PrintToString(c.key);
    EXPECT_EQ(op({t("count")}), i(4));
    // The keys come back as numbers, not as text, so a script can pass them on to another
    // operation.
    EXPECT_EQ(op({t("allkeysforobject"), t("half")}), list({r(0.5)}));
    EXPECT_EQ(op({t("allkeysforobject"), t("number")}), list({i(5)}));
    relaunch();
  }
  EXPECT_EQ(op({t("removeobjectsforkeys"), list({i(5), r(1.0)})}), kMissing);
  // The number 5 is removed and the text "5" stays; 1.0 removes the key that 1 and true also find.
  EXPECT_EQ(op({t("allkeys")}), list({t("5"), r(0.5)}));
  // The record itself cannot reach the script.
  EXPECT_EQ(send("DictgetValue", list({t("d"), t("rec")})), kEmpty);
  // The record passed in is empty and harmless, but the operation adds the key 1, so the result
  // cannot be answered and the whole reply is empty.
  EXPECT_EQ(send("DictHandle", list({record({}), t("setobjectforkey"), t("v"), i(1)})), kEmpty);
}

// DictHandle works on a record passed as the first item and answers a pair, the record afterwards
// and the result. Nothing is stored, so the rows need no Dictinit.
TEST_F(DictCommands, RecordOperations) {
  // "a" and "c" share the value 1, so a search by value has two keys to find and the sorted values
  // contain a duplicate.
  const ScriptValue base = record({{std::string("a"), i(1)}, {std::string("b"), i(2)}, {std::string("c"), i(1)}});
  struct Case {
    const char* what;
    ScriptList operation;  // word, v1, v2
    // Rows that only read, or whose argument is unsuitable, expect the base record here unchanged.
    ScriptValue after;
    ScriptValue result;
  };
  // Words ignore case, as "objectForKey" shows. Words that change the record answer the missing
  // value, so only the first half of the pair shows their effect. An argument of the wrong kind
  // changes nothing, and the pair is still answered. In removeobjectsforkeys the absent keys "zz"
  // and 3 are skipped and "a" is still removed. The number key 1 finds nothing, though two entries
  // have 1 as their value.
  const Case cases[] = {
      {"objectforkey", {t("objectForKey"), t("b")}, base, i(2)},
      {"objectforkey absent", {t("objectforkey"), t("z")}, base, kMissing},
      {"objectforkey with a number key", {t("objectforkey"), i(1)}, base, kMissing},
      {"allkeysforobject", {t("allkeysforobject"), i(1)}, base, list({t("a"), t("c")})},
      {"allkeysforobject none", {t("allkeysforobject"), i(9)}, base, list({})},
      {"setobjectforkey, value first", {t("setobjectforkey"), t("v"), t("d")},
       record({{std::string("a"), i(1)}, {std::string("b"), i(2)}, {std::string("c"), i(1)}, {std::string("d"), t("v")}}),
       kMissing},
      {"removeobjectforkey", {t("removeobjectforkey"), t("a")},
       record({{std::string("b"), i(2)}, {std::string("c"), i(1)}}), kMissing},
      {"count", {t("count")}, base, i(3)},
      {"setdict", {t("setdict"), record({{std::string("z"), i(0)}})}, record({{std::string("z"), i(0)}}), kMissing},
      {"setdictionary with a non-record", {t("setdictionary"), t("z")}, base, kMissing},
      {"removeallobjects", {t("removeallobjects")}, record({}), kMissing},
      {"removeobjectsforkeys", {t("removeobjectsforkeys"), list({t("a"), t("zz"), i(3)})}, record({{std::string("c"), i(1)}, {std::string("b"), i(2)}}),
       kMissing},
      {"removeobjectsforkeys with a non-list", {t("removeobjectsforkeys"), t("a")}, base, kMissing},
      {"allkeys", {t("allkeys"), t("compare")}, base, list({t("a"), t("b"), t("c")})},
      {"allvalues", {t("allvalues"), t("compare")}, base, list({i(1), i(1), i(2)})},
      {"isequaltodictionary", {t("isequaltodictionary"), base}, base, i(1)},
      {"isequaltorecord differs", {t("isequaltorecord"), record({{std::string("a"), i(1)}})}, base, i(0)},
      {"isequaltorecord with a non-record", {t("isequaltorecord"), t("x")}, base, i(0)},
      {"another word", {t("frob")}, base, kMissing},
      // The script's {} is an empty list; where a record is expected it is the empty record.
      {"setdict with {}", {t("setdict"), list({})}, record({}), kMissing},
      {"isequaltodictionary with {}", {t("isequaltodictionary"), list({})}, base, i(0)},
      {"setdict with a non-empty list", {t("setdict"), list({i(1)})}, base, kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptList parameter{base};
    parameter.insert(parameter.end(), c.operation.begin(), c.operation.end());
    EXPECT_EQ(send("DictHandle", ScriptValue(parameter)), list({c.after, c.result}));
  }
  // Removing the last entry leaves an empty record, not an empty list.
  EXPECT_EQ(send("DictHandle", list({record({{std::string("a"), i(1)}}), t("removeobjectforkey"), t("a")})),
            list({record({}), kMissing}));
  // A code key works as long as it is not mixed with text keys, hence the empty record to start
  // from.
  EXPECT_EQ(send("DictHandle", list({record({}), t("setobjectforkey"), t("v"), ScriptValue::constant(FourCharCode("pnam"))})),
            list({record({{FourCharCode("pnam"), t("v")}}), kMissing}));
  // A record that mixes text and code keys has no engine form: the reply stays empty.
  EXPECT_EQ(send("DictHandle", list({base, t("setobjectforkey"), t("v"), ScriptValue::constant(FourCharCode("pnam"))})),
            kEmpty);
  EXPECT_EQ(send("DictHandle", list({t("not a record"), t("count")})), kEmpty);
  // The empty list passed in comes back as an empty record. A list with items is no record, and
  // the call with list({i(1)}) gets an empty reply.
  EXPECT_EQ(send("DictHandle", list({list({}), t("count")})), list({record({}), i(0)}));
  EXPECT_EQ(send("DictHandle", list({list({}), t("isequaltorecord"), list({})})), list({record({}), i(1)}));
  EXPECT_EQ(send("DictHandle", list({list({i(1)}), t("count")})), kEmpty);
  // Without an operation word there is no pair to answer, even though the record itself is valid.
  EXPECT_EQ(send("DictHandle", list({base})), kEmpty);
}
