#pragma once
// The value that crosses between the runtime and the script: handler arguments and results,
// command parameters and replies. Records keep text keys (user labels) or four-character keys
// (language terms); integers carry their width and reals their precision.

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/FourCharCode.h"

namespace quillet {

// Deeper values are refused by every conversion into ScriptValue, so that recursion over a
// value (copies, destruction, conversion back) is always bounded.
inline constexpr int kMaxValueDepth = 200;

// A value the engine keeps in its own form (a function, a script object): handed back unchanged.
class OpaqueValue {
public:
  virtual ~OpaqueValue() = default;
  // The engine type it travels as ("scpt" or "evnt").
  virtual FourCharCode engineType() const = 0;
};

class ScriptValue;
using ScriptList = std::vector<ScriptValue>;
// A record key: text (a user label), a four-character code (a language term), or a number, which
// only the record operations make: there a number used as a key is a key of its own (1 and 1.0
// are one key). A record with number keys has no engine form. NaN is never a key.
using RecordKey = std::variant<std::string, FourCharCode, double>;

// Text keys order before code keys, code keys before numbers; text can be looked up without
// building a key.
struct RecordKeyLess {
  using is_transparent = void;
  bool operator()(const RecordKey& a, const RecordKey& b) const { return a < b; }
  template <class Text>
    requires std::convertible_to<const Text&, std::string_view>
  bool operator()(const RecordKey& a, const Text& b) const {
    const auto* text = std::get_if<std::string>(&a);
    return text && std::string_view(*text) < std::string_view(b);
  }
  template <class Text>
    requires std::convertible_to<const Text&, std::string_view>
  bool operator()(const Text& a, const RecordKey& b) const {
    const auto* text = std::get_if<std::string>(&b);
    return !text || std::string_view(a) < std::string_view(*text);
  }
};
using ScriptRecord = std::map<RecordKey, ScriptValue, RecordKeyLess>;

enum class IntegerWidth : uint8_t { Bits8, Bits16, Bits32, Unsigned32, Bits64 };
enum class RealPrecision : uint8_t { Single, Double };

struct ScriptInteger {
  int64_t value = 0;
  IntegerWidth width = IntegerWidth::Bits32;
};
struct ScriptReal {
  double value = 0;
  RealPrecision precision = RealPrecision::Double;
};
struct ScriptNull {};
struct ScriptMissing {};
struct ScriptConstant {
  FourCharCode code;
};
using ScriptOpaque = std::shared_ptr<const OpaqueValue>;

class ScriptValue {
public:
  enum class Kind : uint8_t { Text, Integer, Real, Boolean, List, Record, Null, Missing, Constant, Opaque };

  ScriptValue() : v_(ScriptNull{}) {}
  ScriptValue(std::string text) : v_(std::move(text)) {}
  ScriptValue(std::string_view text) : v_(std::string(text)) {}
  ScriptValue(const char* text) : v_(std::string(text)) {}
  ScriptValue(ScriptInteger i) : v_(i) {}
  ScriptValue(ScriptReal r) : v_(r) {}
  // Only a bool itself: an int or a pointer would otherwise turn into a boolean silently.
  template <class Boolean>
    requires std::same_as<Boolean, bool>
  ScriptValue(Boolean b) : v_(b) {}
  ScriptValue(ScriptList list) : v_(std::move(list)) {}
  ScriptValue(ScriptRecord record) : v_(std::move(record)) {}
  ScriptValue(ScriptNull) : v_(ScriptNull{}) {}
  ScriptValue(ScriptMissing) : v_(ScriptMissing{}) {}
  // The constant "msng" is the missing value.
  ScriptValue(ScriptConstant c);
  ScriptValue(ScriptOpaque opaque) : v_(std::move(opaque)) {}

  static ScriptValue integer(int64_t v, IntegerWidth w = IntegerWidth::Bits32) { return ScriptInteger{v, w}; }
  // Integers from the runtime: 32 bits when they fit, else 64.
  static ScriptValue fittingInteger(int64_t v);
  static ScriptValue real(double v, RealPrecision p = RealPrecision::Double) { return ScriptReal{v, p}; }
  static ScriptValue missing() { return ScriptMissing{}; }
  static ScriptValue null() { return ScriptNull{}; }
  static ScriptValue constant(FourCharCode code) { return ScriptConstant{code}; }

  Kind kind() const { return Kind(v_.index()); }
  bool isText() const { return kind() == Kind::Text; }
  bool isList() const { return kind() == Kind::List; }
  bool isRecord() const { return kind() == Kind::Record; }
  bool isMissing() const { return kind() == Kind::Missing; }
  bool isNull() const { return kind() == Kind::Null; }

  // Accessors: valid only for the matching kind.
  const std::string& text() const { return std::get<std::string>(v_); }
  const ScriptInteger& integerValue() const { return std::get<ScriptInteger>(v_); }
  const ScriptReal& realValue() const { return std::get<ScriptReal>(v_); }
  bool boolean() const { return std::get<bool>(v_); }
  const ScriptList& list() const { return std::get<ScriptList>(v_); }
  ScriptList& list() { return std::get<ScriptList>(v_); }
  const ScriptRecord& record() const { return std::get<ScriptRecord>(v_); }
  ScriptRecord& record() { return std::get<ScriptRecord>(v_); }
  FourCharCode constantCode() const { return std::get<ScriptConstant>(v_).code; }
  const ScriptOpaque& opaque() const { return std::get<ScriptOpaque>(v_); }

  // Same kind and equal content; integers and reals compare by numeric value.
  friend bool operator==(const ScriptValue& a, const ScriptValue& b);

private:
  std::variant<std::string, ScriptInteger, ScriptReal, bool, ScriptList, ScriptRecord, ScriptNull,
               ScriptMissing, ScriptConstant, ScriptOpaque>
      v_;
};

// Looks up a text key; nothing when absent or when the value is not a record.
const ScriptValue* findKey(const ScriptRecord& record, std::string_view key);

// Reading rules. Lists, records, null, missing, constants and opaque values have no reading.
std::optional<int32_t> readInteger(const ScriptValue& value);
std::optional<double> readReal(const ScriptValue& value);
std::optional<bool> readFlag(const ScriptValue& value);
// Text forms of the reading rules, shared with commands that read numbers out of text.
int32_t integerFromText(std::string_view text);
double realFromText(std::string_view text);
bool flagFromText(std::string_view text);
// A number of seconds for a timer: read as a real, with NaN and the infinities read as 0, so that
// like every other value that is not positive they start no timer.
std::optional<double> readSeconds(const ScriptValue& value);
// Read as an integer, true when not zero: the way settings flags are read.
std::optional<bool> readIntegerFlag(const ScriptValue& value);

// Every text key lower-cased, recursively into records but not into lists.
ScriptRecord lowercaseKeyDictionary(const ScriptRecord& record);

// The null placeholders: what absent entries of built records and lists hold.
void setSetObjectNullValue(std::optional<ScriptValue> placeholder);
void setAddObjectOrNullObject(std::optional<ScriptValue> placeholder);
void setObjectOrNull(ScriptRecord& record, RecordKey key, std::optional<ScriptValue> value);
// What setObjectOrNull stores for an absent value.
ScriptValue recordNullPlaceholder();
void addObjectOrNull(ScriptList& list, std::optional<ScriptValue> value);

}  // namespace quillet
