#pragma once
// ScriptValue in JSON, the form of the control channel and of stored script properties.
// Text, numbers, booleans, lists, text-keyed records and null map to plain JSON; everything
// else is an object tagged with the reserved key "$".

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/ScriptValue.h"

namespace quillet {

nlohmann::json valueToJson(const ScriptValue& value);
// Nothing when the JSON holds a form no value has (an opaque value, a bad tag, too deep).
std::optional<ScriptValue> valueFromJson(const nlohmann::json& json);
// A text field of a control request; nothing when it is missing or null.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key);

}  // namespace quillet
