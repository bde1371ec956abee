#include "library/ScriptValue.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "library/Text.h"

namespace quillet {

// Converting here gives the missing value a single representation, so isMissing and operator==
// need no second case for the constant.
ScriptValue::ScriptValue(ScriptConstant c) {
  if (c.code == FourCharCode("msng"))
    v_ = ScriptMissing{};
  else
    v_ = c;
}

ScriptValue ScriptValue::fittingInteger(int64_t v) {
  bool fits32 = v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
  return integer(v, fits32 ? IntegerWidth::Bits32 : IntegerWidth::Bits64);
}

namespace {

bool isNumber(const ScriptValue& v) {
  return v.kind() == ScriptValue::Kind::Integer || v.kind() == ScriptValue::Kind::Real;
}

// Call only after isNumber: any other kind reaches realValue and throws std::bad_variant_access.
double numericValue(const ScriptValue& v) {
  return v.kind() == ScriptValue::Kind::Integer ? double(v.integerValue().value) : v.realValue().value;
}

size_t skipSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(uint8_t(text[i]))) ++i;
  return i;
}

// The range is tested before the cast because converting NaN or an out-of-range double to int32_t
// is undefined. 2.9 gives 2 and -2.9 gives -2.
int32_t clampToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(v);  // truncates toward zero
}

}  // namespace

bool operator==(const ScriptValue& a, const ScriptValue& b) {
  if (isNumber(a) && isNumber(b)) {
    // Two integers compare as int64_t, since double cannot tell 9007199254740993 from
    // 9007199254740992. A mixed pair goes through double, so 1 equals 1.0; width and precision
    // play no part.
    if (a.kind() == ScriptValue::Kind::Integer && b.kind() == ScriptValue::Kind::Integer)
      return a.integerValue().value == b.integerValue().value;
    return numericValue(a) == numericValue(b);
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ScriptValue::Kind::Text: return a.text() == b.text();
    case ScriptValue::Kind::Boolean: return a.boolean() == b.boolean();
    case ScriptValue::Kind::List: return a.list() == b.list();
    case ScriptValue::Kind::Record: return a.record() == b.record();
    case ScriptValue::Kind::Constant: return a.constantCode() == b.constantCode();
    // Shared pointers compare by address, so two opaque values are equal only when they hold the
    // same object.
    case ScriptValue::Kind::Opaque: return a.opaque() == b.opaque();
    default: return true;  // null, missing
  }
}

// The pointer refers into the record itself and stays valid until that entry is erased or the
// record is destroyed.
const ScriptValue* findKey(const ScriptRecord& record, std::string_view key) {
  auto it = record.find(key);
  return it == record.end() ? nullptr : &it->second;
}

int32_t integerFromText(std::string_view text) {
  size_t i = skipSpace(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stopping here keeps value * 10 within int64_t however many digits follow. The sign and the
    // limits are applied afterwards, so "-99999999999" gives -2147483648.
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) break;  // saturates below
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(value);
}

double realFromText(std::string_view text) {
  size_t i = skipSpace(text);
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading plus.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Only decimal forms: a digit or a point must come first (no "inf", "nan" or hex).
  if (i >= text.size() || !(std::isdigit(uint8_t(text[i])) || text[i] == '.')) return 0;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves value untouched on overflow: saturate as strtod does.
    std::string rest(text.substr(i));
    // strtod needs a terminated string, hence the copy. "1e999" becomes infinity, and the sign is
    // applied below.
    value = std::strtod(rest.c_str(), nullptr);
  } else if (ec != std::errc()) {
    // Reached by a lone ".", which passes the check above but holds no digits.
    return 0;
  }
  return negative ? -value : value;
}

// The first character after the sign and leading zeros decides: "007" is true through its 7, "000"
// is false, and "0.5" is false because the point is no digit.
bool flagFromText(std::string_view text) {
  size_t i = skipSpace(text);
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<int32_t> readInteger(const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Integer: {
      int64_t v = value.integerValue().value;
      // Going through double loses nothing that matters: it is exact for the whole int32_t range,
      // and larger values are clamped anyway.
      return clampToInt32(double(v));
    }
    case ScriptValue::Kind::Real: return clampToInt32(value.realValue().value);
    case ScriptValue::Kind::Boolean: return value.boolean() ? 1 : 0;
    case ScriptValue::Kind::Text: return integerFromText(value.text());
    default: return std::nullopt;
  }
}

std::optional<double> readReal(const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Integer: return double(value.integerValue().value);
    case ScriptValue::Kind::Real: return value.realValue().value;
    case ScriptValue::Kind::Boolean: return value.boolean() ? 1.0 : 0.0;
    case ScriptValue::Kind::Text: return realFromText(value.text());
    default: return std::nullopt;
  }
}

std::optional<double> readSeconds(const ScriptValue& value) {
  auto seconds = readReal(value);
  // Text can bring an infinity here too, as "1e999" does. A value without a reading stays nothing
  // instead of becoming 0.
  if (seconds && !std::isfinite(*seconds)) return 0.0;
  return seconds;
}

std::optional<bool> readFlag(const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Integer: return value.integerValue().value != 0;
    case ScriptValue::Kind::Real: return value.realValue().value != 0;
    case ScriptValue::Kind::Boolean: return value.boolean();
    case ScriptValue::Kind::Text: return flagFromText(value.text());
    default: return std::nullopt;
  }
}

// Differs from readFlag where the integer reading loses something: 0.5 truncates to 0 and "yes"
// has no digits, so both are false here but true there.
std::optional<bool> readIntegerFlag(const ScriptValue& value) {
  auto i = readInteger(value);
  if (!i) return std::nullopt;
  return *i != 0;
}

ScriptRecord lowercaseKeyDictionary(const ScriptRecord& record) {
  ScriptRecord out;
  for (const auto& [key, value] : record) {
    RecordKey newKey = key;
    if (const auto* text = std::get_if<std::string>(&key)) newKey = lowercased(*text);
    ScriptValue newValue = value.isRecord() ? ScriptValue(lowercaseKeyDictionary(value.record())) : value;
    // Keys differing only in case merge, and the later one in key order wins: "Name" sorts before
    // "name", so the value of "name" remains.
    out.insert_or_assign(std::move(newKey), std::move(newValue));
  }
  return out;
}

namespace {
std::optional<ScriptValue> gRecordPlaceholder;
std::optional<ScriptValue> gListPlaceholder;
}  // namespace

void setSetObjectNullValue(std::optional<ScriptValue> placeholder) { gRecordPlaceholder = std::move(placeholder); }
void setAddObjectOrNullObject(std::optional<ScriptValue> placeholder) { gListPlaceholder = std::move(placeholder); }

// An absent value does not remove the key: the placeholder overwrites whatever the key held.
void setObjectOrNull(ScriptRecord& record, RecordKey key, std::optional<ScriptValue> value) {
  record.insert_or_assign(std::move(key), value ? std::move(*value) : recordNullPlaceholder());
}

ScriptValue recordNullPlaceholder() { return gRecordPlaceholder.value_or(ScriptValue::null()); }

void addObjectOrNull(ScriptList& list, std::optional<ScriptValue> value) {
  list.push_back(value ? std::move(*value) : gListPlaceholder.value_or(ScriptValue::null()));
}

}  // namespace quillet
