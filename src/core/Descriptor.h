#pragma once
// The engine-side form of a value: a four-character type code and its payload. This is what the
// script engine produces and consumes and what the command channel carries; descriptorToValue
// and valueToDescriptor are the only conversions between it and ScriptValue.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "library/FourCharCode.h"
#include "library/ScriptValue.h"

namespace quillet {

namespace DescType {
// Text family; every text payload is UTF-8.
inline constexpr FourCharCode kUnicodeText("utxt"), kUtf16("ut16"), kUtf8("utf8"), kText("TEXT"),
    kCString("cstr"), kPString("pstr"), kIntlText("itxt");
inline constexpr FourCharCode kShort("shor"), kLong("long"), kUnsignedLong("magn"), kComp("comp");
inline constexpr FourCharCode kSingle("sing"), kDouble("doub");
inline constexpr FourCharCode kBoolean("bool"), kTrue("true"), kFalse("fals");
inline constexpr FourCharCode kList("list"), kRecord("reco"), kNull("null");
inline constexpr FourCharCode kType("type"), kEnum("enum"), kKeyword("keyw"), kSign("sign");
inline constexpr FourCharCode kScript("scpt"), kEvent("evnt");
inline constexpr FourCharCode kMissing("msng");  // the code of the missing-value type constant
}  // namespace DescType

struct Descriptor {
  // Record entries in order; a label is a user label (text) or a language term (code).
  using Fields = std::vector<std::pair<RecordKey, Descriptor>>;
  using Payload = std::variant<std::monostate, std::string, int64_t, double, FourCharCode,
                               std::vector<Descriptor>, Fields, ScriptOpaque>;

  FourCharCode type;
  Payload payload;

  static Descriptor text(std::string utf8) { return {DescType::kUnicodeText, std::move(utf8)}; }
  static Descriptor list(std::vector<Descriptor> items) { return {DescType::kList, std::move(items)}; }
  static Descriptor record(Fields fields) { return {DescType::kRecord, std::move(fields)}; }
  static Descriptor null() { return {DescType::kNull, std::monostate{}}; }
  static Descriptor missing() { return {DescType::kType, DescType::kMissing}; }

  const std::vector<Descriptor>* items() const { return std::get_if<std::vector<Descriptor>>(&payload); }
  const Fields* fields() const { return std::get_if<Fields>(&payload); }
};

// Engine value to runtime value. Nothing when the value (or anything inside a list or record)
// cannot be converted. A record with any user labels keeps only those.
std::optional<ScriptValue> descriptorToValue(const Descriptor& d);
// Runtime value to engine value. Nothing when a list or record holds a value that fails, or a
// record mixes text and code keys.
std::optional<Descriptor> valueToDescriptor(const ScriptValue& v);
// Handler arguments travel as one list; when it fails the handler gets no arguments.
std::optional<Descriptor> argumentListDescriptor(const ScriptList& args);

}  // namespace quillet
