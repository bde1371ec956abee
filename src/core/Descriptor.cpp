/*
 * Converts values between the engine's typed descriptors and ScriptValue by walking lists and
 * records recursively in both directions. Each walk counts its depth from 0 and gives up past
 * kMaxValueDepth, and a failure anywhere inside makes the whole conversion answer nothing. The two
 * directions are not exact mirrors: some types are merged on the way out, so a value may come back
 * with another type than it left with.
 */
#include "core/Descriptor.h"

#include "library/Text.h"

namespace quillet {
namespace {

// These types share one byte-string payload. Bytes under another type reach the fallback at the
// end of toValue, which demands valid UTF-8 where this family is passed through validUtf8.
bool isTextType(FourCharCode t) {
  using namespace DescType;
  return t == kUnicodeText || t == kUtf16 || t == kUtf8 || t == kText || t == kCString || t == kPString ||
         t == kIntlText;
}

std::optional<ScriptValue> toValue(const Descriptor& d, int depth) {
  using namespace DescType;
  // The limit itself is still allowed; only a value one level deeper fails.
  if (depth > kMaxValueDepth) return std::nullopt;
  const FourCharCode t = d.type;
  const auto* bytes = std::get_if<std::string>(&d.payload);
  const auto* integer = std::get_if<int64_t>(&d.payload);
  const auto* real = std::get_if<double>(&d.payload);
  const auto* code = std::get_if<FourCharCode>(&d.payload);

  if (isTextType(t) && bytes) return ScriptValue(validUtf8(*bytes));
  if (integer) {
    // The type code decides the width, and a payload too large for it wraps: 40000 as kShort
    // becomes 40000 - 65536 = -25536.
    if (t == kShort) return ScriptValue::integer(int16_t(*integer), IntegerWidth::Bits16);
    if (t == kLong) return ScriptValue::integer(int32_t(*integer), IntegerWidth::Bits32);
    if (t == kUnsignedLong) return ScriptValue::integer(uint32_t(*integer), IntegerWidth::Unsigned32);
    if (t == kComp) return ScriptValue::integer(*integer, IntegerWidth::Bits64);
    if (t == kBoolean) return ScriptValue(*integer != 0);
  }
  if (real) {
    if (t == kSingle) return ScriptValue::real(float(*real), RealPrecision::Single);
    if (t == kDouble) return ScriptValue::real(*real, RealPrecision::Double);
  }
  // For these three types the code alone carries the value, so the payload is not looked at.
  if (t == kTrue) return ScriptValue(true);
  if (t == kFalse) return ScriptValue(false);
  if (t == kNull) return ScriptValue::null();
  if (code && (t == kType || t == kEnum || t == kKeyword || t == kSign)) return ScriptValue::constant(*code);
  if (const auto* opaque = std::get_if<ScriptOpaque>(&d.payload); opaque && *opaque) return ScriptValue(*opaque);
  // Both the payload and the type must say list; a list payload under another type is not
  // converted here.
  if (const auto* items = d.items(); items && t == kList) {
    ScriptList list;
    list.reserve(items->size());
    for (const auto& item : *items) {
      auto v = toValue(item, depth + 1);
      // One bad item fails the list instead of being left out, which would shift the positions of
      // those after it.
      if (!v) return std::nullopt;
      list.push_back(std::move(*v));
    }
    return ScriptValue(std::move(list));
  }
  if (const auto* fields = d.fields(); fields && t == kRecord) {
    // A separate pass is needed because a user label may come after code labels. With a code label
    // first and "b" second, only "b" is kept.
    bool hasUserLabels = false;
    for (const auto& [label, value] : *fields) hasUserLabels |= std::holds_alternative<std::string>(label);
    ScriptRecord record;
    for (const auto& [label, value] : *fields) {
      auto v = toValue(value, depth + 1);
      if (!v) return std::nullopt;  // a failing value fails the record, kept or dropped label alike
      if (hasUserLabels && !std::holds_alternative<std::string>(label)) continue;
      // When a label occurs twice, the later value wins.
      record.insert_or_assign(label, std::move(*v));
    }
    return ScriptValue(std::move(record));
  }
  // Anything else is coerced to text when it carries readable text, and fails otherwise.
  if (bytes && isValidUtf8(*bytes)) return ScriptValue(*bytes);
  return std::nullopt;
}

std::optional<Descriptor> toDescriptor(const ScriptValue& v, int depth);

// depth is that of the list itself; its items are one deeper. It calls toDescriptor and is called
// by it, hence the declaration above.
std::optional<Descriptor> listToDescriptor(const ScriptList& list, int depth) {
  std::vector<Descriptor> items;
  items.reserve(list.size());
  for (const auto& item : list) {
    auto d = toDescriptor(item, depth + 1);
    if (!d) return std::nullopt;
    items.push_back(std::move(*d));
  }
  return Descriptor::list(std::move(items));
}

std::optional<Descriptor> toDescriptor(const ScriptValue& v, int depth) {
  using namespace DescType;
  if (depth > kMaxValueDepth) return std::nullopt;
  switch (v.kind()) {
    case ScriptValue::Kind::Text: return Descriptor::text(v.text());
    case ScriptValue::Kind::Integer: {
      const auto& i = v.integerValue();
      switch (i.width) {
        // There is no 8-bit engine type in use here, so such an integer widens to kShort and comes
        // back as a 16-bit one.
        case IntegerWidth::Bits8:
        case IntegerWidth::Bits16: return Descriptor{kShort, i.value};
        case IntegerWidth::Bits32: return Descriptor{kLong, i.value};
        case IntegerWidth::Unsigned32: return Descriptor{kUnsignedLong, i.value};
        case IntegerWidth::Bits64: return Descriptor{kComp, i.value};
      }
      // Reached only by a width outside the enumerators above.
      return std::nullopt;
    }
    case ScriptValue::Kind::Real: {
      const auto& r = v.realValue();
      return Descriptor{r.precision == RealPrecision::Single ? kSingle : kDouble, r.value};
    }
    // Sent as the short integer 1 or 0, so toValue reads it back as an integer, not a boolean.
    case ScriptValue::Kind::Boolean: return Descriptor{kShort, int64_t(v.boolean() ? 1 : 0)};
    case ScriptValue::Kind::List: return listToDescriptor(v.list(), depth);
    case ScriptValue::Kind::Record: {
      // std::map orders text keys before code keys, so a mix shows at the two ends.
      const auto& record = v.record();
      // A record with number keys alone passes this test, as both ends have the same index, and is
      // stopped by the next one.
      if (!record.empty() && record.begin()->first.index() != record.rbegin()->first.index()) return std::nullopt;
      // Number keys order last: a record with one has no engine form.
      if (!record.empty() && std::holds_alternative<double>(record.rbegin()->first)) return std::nullopt;
      Descriptor::Fields fields;
      fields.reserve(record.size());
      for (const auto& [key, value] : record) {
        auto d = toDescriptor(value, depth + 1);
        if (!d) return std::nullopt;
        fields.emplace_back(key, std::move(*d));
      }
      return Descriptor::record(std::move(fields));
    }
    case ScriptValue::Kind::Null: return Descriptor::null();
    case ScriptValue::Kind::Missing: return Descriptor::missing();
    // Constants leave as kType whichever of the four code types they came in with: a kEnum returns
    // as a kType.
    case ScriptValue::Kind::Constant: return Descriptor{kType, v.constantCode()};
    case ScriptValue::Kind::Opaque:
      // The engine type is asked of the object itself, so an empty handle has to be refused first.
      if (!v.opaque()) return std::nullopt;
      return Descriptor{v.opaque()->engineType(), v.opaque()};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ScriptValue> descriptorToValue(const Descriptor& d) { return toValue(d, 0); }
std::optional<Descriptor> valueToDescriptor(const ScriptValue& v) { return toDescriptor(v, 0); }

// Starts at depth 0, so arguments have the same nesting limit as a list given to
// valueToDescriptor.
std::optional<Descriptor> argumentListDescriptor(const ScriptList& args) {
  return listToDescriptor(args, 0);
}

}  // namespace quillet
