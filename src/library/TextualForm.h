#pragma once
// The text a value reads as wherever the runtime writes values into text: settings keys, command
// parameters, list joins.

#include <optional>
#include <string>
#include <string_view>

#include "library/ScriptValue.h"

namespace quillet {

// Text as it is, numbers in decimal form, flags as "1"/"0", "null", "missing value" and
// constants by their code; nothing for lists, records and opaque values.
std::optional<std::string> textualForm(const ScriptValue& value);
// The form the log and the console show a value in: its textual form, lists and records as JSON
// (see ValueJson.h); nothing for opaque values.
std::optional<std::string> shownForm(const ScriptValue& value);
// The textual form of the record's entry under key; nothing when absent.
std::optional<std::string> textualFormOf(const ScriptRecord& record, std::string_view key);

}  // namespace quillet
