#pragma once
// ScriptValue in JSON, the form of the control channel and of stored script properties.
// Text, numbers, booleans, lists, text-keyed records and null map to plain JSON; everything
// else is an object tagged with the reserved key "$".

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "library/ScriptValue.h"

namespace quillet {

nlohmann::json valueToJson(const ScriptValue& value);
// Nothing when the JSON holds a form no value has (an opaque value, a bad tag, too deep).
std::optional<ScriptValue> valueFromJson(const nlohmann::json& json);
// Values from pages nest at most this deep; deeper ones are not passed on.
inline constexpr int kMaxPageValueNesting = 64;
// The value of a JSON text from outside (a page); nothing when it is not JSON, nests deeper than
// maxNesting, or holds a form no value has. Parsing stops at the first level too deep.
std::optional<ScriptValue> valueFromJsonText(std::string_view text, int maxNesting);
// A text field of a control request; nothing when it is missing or null.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key);

}  // namespace quillet
