#include "library/TextualForm.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "library/ValueJson.h"

namespace quillet {

std::optional<std::string> textualForm(const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Text: return value.text();
    case ScriptValue::Kind::Integer: return fmt::format("{}", value.integerValue().value);
    case ScriptValue::Kind::Real: {
      const auto& r = value.realValue();
      if (r.precision == RealPrecision::Single) return fmt::format("{}", float(r.value));
      return fmt::format("{}", r.value);
    }
    case ScriptValue::Kind::Boolean: return value.boolean() ? "1" : "0";
    case ScriptValue::Kind::Null: return "null";
    case ScriptValue::Kind::Missing: return "missing value";
    case ScriptValue::Kind::Constant: return value.constantCode().text();
    default: return std::nullopt;
  }
}

std::optional<std::string> shownForm(const ScriptValue& value) {
  if (value.isList() || value.isRecord())
    return valueToJson(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return textualForm(value);
}

std::optional<std::string> textualFormOf(const ScriptRecord& record, std::string_view key) {
  const ScriptValue* v = findKey(record, key);
  return v ? textualForm(*v) : std::nullopt;
}

}  // namespace quillet
