// The dictionary store's commands (class "Dict") and the record operations, on a record in the
// store (DictHandleDict) or on one the script passes in (DictHandle).

#include <boost/multiprecision/cpp_dec_float.hpp>
#include <fmt/format.h>

#include <cmath>

#include "commands/DictionaryStore.h"
#include "core/CommandRegistry.h"
#include "library/ValueOrder.h"

namespace quillet {
namespace {

using args::at;
using args::text;
using args::word;

// Used for operands the script left out. It lives for the whole run, so operand can return a
// reference to it just as it does to an item of the list.
const ScriptValue kEmptyText{""};

// Operand i, or the empty text when absent.
const ScriptValue& operand(const ScriptList& list, size_t i) {
  const ScriptValue* v = at(list, i);
  return v ? *v : kEmptyText;
}

ScriptValue integer(int64_t v) { return ScriptValue::fittingInteger(v); }

// The order an operand names; nothing when it names none.
std::optional<ValueOrder> orderOf(const ScriptValue& word) {
  return word.isText() ? valueOrderNamed(word.text()) : std::nullopt;
}

// ---- Record operations ----

// Keys are used as given: text is a label, a constant a four-character key, a number (a boolean
// counts as 1 or 0) a key of its own, apart from its text form; a value of any other kind, and
// NaN, is a key no record can hold.
std::optional<RecordKey> keyOf(const ScriptValue& v) {
  switch (v.kind()) {
    case ScriptValue::Kind::Text: return RecordKey(v.text());
    case ScriptValue::Kind::Constant: return RecordKey(v.constantCode());
    case ScriptValue::Kind::Integer:
    case ScriptValue::Kind::Real:
    case ScriptValue::Kind::Boolean: {
      // readReal must have a value for these three kinds, as its result is used unchecked. Integer
      // 1, real 1.0 and true all become the same key, so setting one replaces the entry of
      // another. NaN is refused because it is not equal even to itself, and no lookup could find
      // it again.
      const double number = *readReal(v);
      if (std::isnan(number)) return std::nullopt;
      return RecordKey(number);
    }
    default: return std::nullopt;
  }
}

ScriptValue keyValue(const RecordKey& key) {
  if (const auto* text = std::get_if<std::string>(&key)) return ScriptValue(*text);
  if (const auto* code = std::get_if<FourCharCode>(&key)) return ScriptValue::constant(*code);
  const double number = std::get<double>(key);
  // The key does not remember which kind of number it came from: real 3.0 is listed as the integer
  // 3, and 2.5 stays real. The bound lies just below the largest int64_t, about 9.223e18, because
  // casting a double outside that range is undefined; larger whole numbers stay real.
  if (std::trunc(number) == number && std::abs(number) < 9.2e18) return ScriptValue::fittingInteger(int64_t(number));
  return ScriptValue::real(number);
}

using RecordResult = std::optional<ScriptValue>;

RecordResult objectForKey(ScriptRecord& r, const ScriptValue& v1, const ScriptValue&) {
  auto key = keyOf(v1);
  // A value that can be no key finds nothing. The entry is returned as a copy, and a stored
  // missing value looks to the script just like an absent key.
  auto it = key ? r.find(*key) : r.end();
  return it == r.end() ? ScriptValue::missing() : it->second;
}

RecordResult allKeysForObject(ScriptRecord& r, const ScriptValue& v1, const ScriptValue&) {
  ScriptList keys;
  // Every key whose value equals v1 is collected, in the record's own order; with no match the
  // list is empty.
  for (const auto& [key, value] : r)
    if (value == v1) keys.push_back(keyValue(key));
  return ScriptValue(std::move(keys));
}

RecordResult setObjectForKey(ScriptRecord& r, const ScriptValue& v1, const ScriptValue& v2) {
  // The value comes first and the key second, the reverse of the store's own set command. An
  // existing entry is replaced, and an unusable key changes nothing.
  if (auto key = keyOf(v2)) r.insert_or_assign(std::move(*key), v1);
  return std::nullopt;
}

RecordResult removeObjectForKey(ScriptRecord& r, const ScriptValue& v1, const ScriptValue&) {
  if (auto key = keyOf(v1)) r.erase(*key);
  return std::nullopt;
}

RecordResult countEntries(ScriptRecord& r, const ScriptValue&, const ScriptValue&) { return integer(int64_t(r.size())); }

RecordResult setDictionary(ScriptRecord& r, const ScriptValue& v1, const ScriptValue&) {
  // The whole record is replaced, not merged. An empty list counts as an empty record and so
  // clears it; any other value leaves it as it was.
  if (const ScriptRecord* record = recordOf(v1)) r = *record;
  return std::nullopt;
}

RecordResult removeAllObjects(ScriptRecord& r, const ScriptValue&, const ScriptValue&) {
  r.clear();
  return std::nullopt;
}

RecordResult removeObjectsForKeys(ScriptRecord& r, const ScriptValue& v1, const ScriptValue&) {
  // A single key outside a list is ignored, not taken as a list of one. Within the list, unusable
  // and absent keys are passed over.
  if (!v1.isList()) return std::nullopt;
  for (const auto& item : v1.list())
    if (auto key = keyOf(item)) r.erase(*key);
  return std::nullopt;
}

// Takes the list by value, so sorting rearranges this copy and not the record it was gathered
// from. Without a valid order word the list keeps the order it came in.
ScriptList sortedIfNamed(ScriptList values, const ScriptValue& order) {
  if (auto o = orderOf(order)) sortValues(values, *o);
  return values;
}

RecordResult allKeys(ScriptRecord& r, const ScriptValue& v1, const ScriptValue&) {
  ScriptList keys;
  // Keys are turned into script values before sorting, so the order compares what the script will
  // see.
  for (const auto& entry : r) keys.push_back(keyValue(entry.first));
  return ScriptValue(sortedIfNamed(std::move(keys), v1));
}

RecordResult allValues(ScriptRecord& r, const ScriptValue& v1, const ScriptValue&) {
  ScriptList values;
  for (const auto& entry : r) values.push_back(entry.second);
  return ScriptValue(sortedIfNamed(std::move(values), v1));
}

RecordResult isEqualToRecord(ScriptRecord& r, const ScriptValue& v1, const ScriptValue&) {
  const ScriptRecord* record = recordOf(v1);
  // A v1 that is no record gives 0, not an error, and an empty list equals an empty record.
  return integer(record && r == *record ? 1 : 0);
}

// One operation by its word, shared by DictHandleDict and DictHandle. changesRecord decides
// whether the store is told of a change, so an operation that writes to the record must set it.
// What v1 and v2 mean is up to the operation, and absent operands arrive as empty text.
struct RecordOperation {
  std::string_view word;
  bool changesRecord;
  RecordResult (*run)(ScriptRecord&, const ScriptValue& v1, const ScriptValue& v2);
};

// Words are written in lower case because both callers lower-case the script's word before the
// search.
constexpr RecordOperation kRecordOperations[] = {
    {"objectforkey", false, objectForKey},
    {"allkeysforobject", false, allKeysForObject},
    {"setobjectforkey", true, setObjectForKey},
    {"removeobjectforkey", true, removeObjectForKey},
    {"count", false, countEntries},
    {"setdict", true, setDictionary},
    {"setdictionary", true, setDictionary},
    {"removeallobjects", true, removeAllObjects},
    {"removeobjectsforkeys", true, removeObjectsForKeys},
    {"allkeys", false, allKeys},
    {"allvalues", false, allValues},
    {"isequaltodictionary", false, isEqualToRecord},
    {"isequaltorecord", false, isEqualToRecord},
};

const RecordOperation* findRecordOperation(std::string_view word) { return rowForWord(kRecordOperations, word); }

// ---- Decimal arithmetic ----

using Decimal = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<38>>;

// The number at the start of text, as the reading rules take it ("" and text without one: 0).
std::string numberAtStart(std::string_view text) {
  // Examples: " 12.5e3xyz" gives "12.5e3", "-.5" gives "-.5", "1e+" gives "1", and "-abc" or "."
  // gives "0". Leading white space is skipped and whatever follows the number is ignored.
  size_t i = 0;
  while (i < text.size() && std::isspace(uint8_t(text[i]))) ++i;
  const size_t start = i;
  // Moves i past a run of digits and tells whether there was at least one.
  auto digits = [&] {
    size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    // digits has to stand on the left: with mantissa first, "1.5" would skip the call and leave
    // the 5 unread. Digits on either side of the point are enough.
    mantissa = digits() || mantissa;
  }
  if (!mantissa) return "0";
  const size_t beforeExponent = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // An "e" without digits after it belongs to the text that follows, so the position goes back
    // to before it.
    if (!digits()) i = beforeExponent;
  }
  return std::string(text.substr(start, i - start));
}

// Used for the stored side only, where the text "5" does not count as a number; the other operand
// goes through decimalOf, which does read text.
bool isNumber(const ScriptValue& v) {
  auto k = v.kind();
  return k == ScriptValue::Kind::Integer || k == ScriptValue::Kind::Real || k == ScriptValue::Kind::Boolean;
}

// A number, or text read as the number at its start, as a decimal number; nothing for other
// kinds and for reals that are not finite.
std::optional<Decimal> decimalOf(const ScriptValue& v) {
  try {
    switch (v.kind()) {
      // Integers are converted directly and not by way of a double, so large 64-bit values keep
      // all their digits.
      case ScriptValue::Kind::Integer: return Decimal(v.integerValue().value);
      case ScriptValue::Kind::Boolean: return Decimal(v.boolean() ? 1 : 0);
      case ScriptValue::Kind::Real: {
        const double r = v.realValue().value;
        if (!std::isfinite(r)) return std::nullopt;
        // The shortest text that reads back as r: 0.1 is the decimal 0.1, not its binary neighbour.
        return Decimal(fmt::format("{}", r));
      }
      case ScriptValue::Kind::Text: {
        Decimal d(numberAtStart(v.text()));
        if (!boost::multiprecision::isfinite(d)) return std::nullopt;
        return d;
      }
      default: return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;  // text the decimal type refuses (an exponent beyond its range)
  }
}

// The integer part of a stored number is zero.
bool hasZeroIntegerPart(const ScriptValue& v) {
  // 0, false, 0.9 and -0.5 all count as zero here, while 1 and -1.5 do not.
  switch (v.kind()) {
    case ScriptValue::Kind::Integer: return v.integerValue().value == 0;
    case ScriptValue::Kind::Boolean: return !v.boolean();
    case ScriptValue::Kind::Real: return std::trunc(v.realValue().value) == 0;
    default: return false;
  }
}

// stored op operand, to 38 significant digits; nothing for another operation word, a division
// by zero, or a result beyond what a real holds.
std::optional<Decimal> arithmetic(std::string_view op, const Decimal& stored, const Decimal& operand) {
  // Example: 7 with "/" and 2 gives 3.5. A zero divisor fails the test for "/" and falls through
  // to the same exit as an unknown word.
  Decimal result;
  if (op == "+")
    result = stored + operand;
  else if (op == "-")
    result = stored - operand;
  else if (op == "*")
    result = stored * operand;
  else if (op == "/" && operand != 0)
    result = stored / operand;
  else
    return std::nullopt;
  // The type computes with guard digits beyond 38: rounding through its text form keeps every
  // stored result to 38 digits, so that 1 / 3 * 3 is 0.99...9 as with any 38-digit decimal.
  result = Decimal(result.str(38, std::ios_base::scientific));
  // The decimal type reaches far beyond a double: 1e300 * 1e300 is a valid decimal 1e600 but
  // becomes infinite as a real, so it is refused before anything is stored.
  if (!std::isfinite(result.convert_to<double>())) return std::nullopt;
  return result;
}

// What the script gets for a decimal: the nearest real, or a 64-bit integer for a whole number
// that a real cannot hold exactly.
ScriptValue scriptNumber(const Decimal& d) {
  constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53
  const bool whole = boost::multiprecision::trunc(d) == d;
  // 9007199254740993, which is 2^53 + 1, would turn into 9007199254740992 as a real, so it goes
  // out as an integer. Whole numbers up to 2^53 go out as reals, 5 as 5.0, and so do those too
  // large for 64 bits.
  if (whole && abs(d) > kLargestExactInteger && d >= INT64_MIN && d <= INT64_MAX)
    return ScriptValue::integer(d.convert_to<int64_t>(), IntegerWidth::Bits64);
  return ScriptValue::real(d.convert_to<double>());
}

// ---- Commands ----

CommandReply dictInit(DictionaryStore& store, const CommandInput&) {
  // Every dictionary is removed, whatever the parameter holds.
  store.removeAllDictionaries();
  return std::nullopt;
}

CommandReply dictSetValue(DictionaryStore& store, const CommandInput& in) {
  // Exactly dictionary, key and value; with more or fewer items nothing is stored.
  if (in.list.size() != 3) return std::nullopt;
  // Dictionary names and keys are taken in their text form, so here 5 and "5" are the same key,
  // unlike in the record operations. Lists and records have no text form and count as empty text.
  store.setValue(text(in.list, 0), text(in.list, 1), in.list[2]);
  return std::nullopt;
}

CommandReply dictGetValue(DictionaryStore& store, const CommandInput& in) {
  if (in.list.size() < 2) return std::nullopt;
  const auto& d = store.dictionary(text(in.list, 0));
  auto it = d.find(text(in.list, 1));
  if (it != d.end()) return it->second;
  // The third item is the answer for an absent key only; a stored missing value is returned as it
  // is.
  if (const ScriptValue* fallback = at(in.list, 2)) return *fallback;
  return ScriptValue::missing();
}

CommandReply dictGetList(DictionaryStore& store, const CommandInput& in) {
  if (in.list.size() != 2) return std::nullopt;
  const auto& d = store.dictionary(text(in.list, 0));
  auto it = d.find(text(in.list, 1));
  // The stored value is returned whatever its kind. Only an absent key gives the empty list, where
  // dictGetValue would give the missing value.
  return it != d.end() ? it->second : ScriptValue(ScriptList{});
}

CommandReply dictDeleteValue(DictionaryStore& store, const CommandInput& in) {
  // A wrong number of items removes nothing, so a forgotten key does not cost the script its whole
  // dictionary.
  if (in.list.size() != 2) return std::nullopt;
  store.removeValue(text(in.list, 0), text(in.list, 1));
  return std::nullopt;
}

CommandReply dictDeleteAllValue(DictionaryStore& store, const CommandInput& in) {
  // The name must be the only item; with a key beside it the dictionary stays untouched.
  if (in.list.size() != 1) return std::nullopt;
  store.removeAllValues(text(in.list, 0));
  return std::nullopt;
}

// An order word that names no order leaves the dictionary's own order.
CommandReply sortedEntries(DictionaryStore& store, const CommandInput& in, bool keys) {
  if (in.list.empty()) return std::nullopt;
  ScriptList entries;
  // Works on copies, so sorting leaves the store alone. Equal values are all listed, once for each
  // key that has them.
  for (const auto& [key, value] : store.dictionary(text(in.list, 0)))
    entries.push_back(keys ? ScriptValue(key) : value);
  if (auto order = valueOrderNamed(text(in.list, 1))) sortValues(entries, *order);
  return ScriptValue(std::move(entries));
}

CommandReply dictAllKeys(DictionaryStore& store, const CommandInput& in) { return sortedEntries(store, in, true); }
CommandReply dictAllValues(DictionaryStore& store, const CommandInput& in) { return sortedEntries(store, in, false); }

CommandReply dictHandleText(DictionaryStore& store, const CommandInput& in) {
  if (in.list.size() < 3) return std::nullopt;
  const std::string name = text(in.list, 0), key = text(in.list, 1);
  const ScriptValue* stored = store.findValue(name, key);
  // An absent entry counts as empty text, but a stored value of another kind is not converted: the
  // reply is the missing value and the entry stays.
  if (stored && !stored->isText()) return ScriptValue::missing();
  const std::string current = stored ? stored->text() : std::string();
  const ScriptValue& v1 = operand(in.list, 3);
  if (!v1.isText()) return ScriptValue::missing();
  const std::string op = word(in.list, 2);
  // With "ab" stored, {dictionary, key, "append", "c"} stores and returns "abc". An absent fourth
  // item appends nothing, yet still creates the entry if there was none.
  if (op == "append") {
    std::string appended = current + v1.text();
    store.setValue(name, key, appended);
    return ScriptValue(std::move(appended));
  }
  if (op == "compare") {
    // Comparing stores nothing. An absent or unknown order word means the plain order.
    const ValueOrder order = valueOrderNamed(text(in.list, 4)).value_or(ValueOrder::Plain);
    return integer(compareTexts(current, v1.text(), order));
  }
  return ScriptValue::missing();
}

// Works on a stored number and replies with the new one. An absent entry starts from 0, and so
// does an absent operand. Each failure, whether an unknown word, a division by zero or an operand
// that is no number, returns the missing value before the store is written, so the old number
// survives.
CommandReply dictHandleNumber(DictionaryStore& store, const CommandInput& in) {
  if (in.list.size() < 3) return std::nullopt;
  const std::string name = text(in.list, 0), key = text(in.list, 1);
  const ScriptValue* stored = store.findValue(name, key);
  const ScriptValue zero = ScriptValue::integer(0);
  const ScriptValue& current = stored ? *stored : zero;
  if (!isNumber(current)) return ScriptValue::missing();
  const std::string op = word(in.list, 2);
  // Handled before the arithmetic because it takes no operand. It looks at the integer part only:
  // a stored 0.4 becomes 1, and a stored 2 becomes 0.
  if (op == "not") {
    ScriptValue result = integer(hasZeroIntegerPart(current) ? 1 : 0);
    store.setValue(name, key, result);
    return result;
  }
  const ScriptValue* given = at(in.list, 3);
  // A number an earlier operation stored goes on from its exact decimal.
  const auto exact = store.storedDecimal(name, key);
  // After 1 / 3 the script holds a real of about 16 digits, but the store also has the 38-digit
  // text. Starting from that text keeps a chain of operations from being rounded to a real at
  // every step.
  auto storedDecimal = exact ? std::optional<Decimal>(Decimal(*exact)) : decimalOf(current);
  auto operandDecimal = decimalOf(given ? *given : zero);
  if (!storedDecimal || !operandDecimal) return ScriptValue::missing();
  auto result = arithmetic(op, *storedDecimal, *operandDecimal);
  if (!result) return ScriptValue::missing();
  ScriptValue reply = scriptNumber(*result);
  // Stores the reply for the script together with its 38-digit form, which storedDecimal gives
  // back to the next operation.
  store.setNumber(name, key, reply, result->str(38, std::ios_base::scientific));
  return reply;
}

CommandReply dictHandleDict(DictionaryStore& store, const CommandInput& in) {
  if (in.list.size() < 3) return std::nullopt;
  const std::string name = text(in.list, 0), key = text(in.list, 1);
  ScriptValue* stored = store.findValue(name, key);
  // An absent entry is created as an empty record, then looked up again because the operation
  // needs a pointer to the stored value itself. This happens before the operation word is
  // examined, so even "count" leaves an empty record behind.
  if (!stored) {
    store.setValue(name, key, ScriptValue(ScriptRecord{}));
    stored = store.findValue(name, key);
  } else if (!stored->isRecord()) {
    return std::nullopt;
  }
  const RecordOperation* op = findRecordOperation(word(in.list, 2));
  if (!op) return ScriptValue::missing();
  // The operation edits the stored record in place through the pointer, not a copy.
  RecordResult result = op->run(stored->record(), operand(in.list, 3), operand(in.list, 4));
  // The edit went past the store's own setValue, so the store has to be told separately.
  // Operations that only read skip this.
  if (op->changesRecord) store.valueChanged(name, key);
  return result.value_or(ScriptValue::missing());
}

CommandReply dictHandle(DictionaryStore&, const CommandInput& in) {
  // The test for an empty list comes first, since the line goes on to read item 0.
  const ScriptRecord* given = in.list.empty() ? nullptr : recordOf(in.list[0]);
  if (in.list.size() < 2 || !given) return std::nullopt;
  // Operations change this copy, and the script gets it back, as it cannot see changes made to a
  // record it passed in.
  ScriptRecord working = *given;
  RecordResult result;
  if (const RecordOperation* op = findRecordOperation(word(in.list, 1)))
    result = op->run(working, operand(in.list, 2), operand(in.list, 3));
  // The reply has two items, the record after the operation and the operation's result. {{a:1},
  // "count"} gives {{a:1}, 1}; an unknown word gives the record unchanged and the missing value.
  return ScriptValue(ScriptList{ScriptValue(std::move(working)), result.value_or(ScriptValue::missing())});
}

// Every row asks for the List reading, so the functions above look only at in.list and check its
// size themselves. DictHandle has a class of its own because it works on a record passed in and
// leaves the store alone.
constexpr CommandRowFor<DictionaryStore> kDictCommandRows[] = {
    {FourCharCode("Dict"), FourCharCode("Dict"), "DictHandleDict", ParameterReading::List, dictHandleDict},
    {FourCharCode("Dict"), FourCharCode("Num_"), "DictHandleNumber", ParameterReading::List, dictHandleNumber},
    {FourCharCode("Dict"), FourCharCode("Text"), "DictHandleText", ParameterReading::List, dictHandleText},
    {FourCharCode("Dict"), FourCharCode("Init"), "Dictinit", ParameterReading::List, dictInit},
    {FourCharCode("Dict"), FourCharCode("SetV"), "DictsetValue", ParameterReading::List, dictSetValue},
    {FourCharCode("Dict"), FourCharCode("GetL"), "DictgetList", ParameterReading::List, dictGetList},
    {FourCharCode("Dict"), FourCharCode("GetV"), "DictgetValue", ParameterReading::List, dictGetValue},
    {FourCharCode("Dict"), FourCharCode("DelV"), "DictdeleteValue", ParameterReading::List, dictDeleteValue},
    {FourCharCode("Dict"), FourCharCode("DelA"), "DictdeleteAllValue", ParameterReading::List, dictDeleteAllValue},
    {FourCharCode("Dict"), FourCharCode("AKey"), "DictallKeys", ParameterReading::List, dictAllKeys},
    {FourCharCode("Hndl"), FourCharCode("Dict"), "DictHandle", ParameterReading::List, dictHandle},
    {FourCharCode("Dict"), FourCharCode("AVal"), "DictallValues", ParameterReading::List, dictAllValues},
};

}  // namespace

// The span refers to the constant table, so it stays valid for the whole run.
std::span<const CommandRowFor<DictionaryStore>> dictCommands() { return kDictCommandRows; }

}  // namespace quillet
