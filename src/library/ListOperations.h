#pragma once
// The list operations that scripts name by operation words ("push", "pop", "sort", "grep", ...),
// applied to a list that the runtime changes in place.

#include <optional>
#include <span>
#include <string_view>

#include "library/ScriptValue.h"

namespace quillet {

// Applies the operation named by the word (in any letter case) to list. operands are the items
// that follow the word (v1, v2, v3); absent ones read as the empty text. The result, or nothing
// when the operation has none.
std::optional<ScriptValue> handleNSMutableArray(ScriptList& list, std::string_view operation,
                                                std::span<const ScriptValue> operands);

// Whether the operation leaves every list as it was (also true for words that name none).
bool isListQuery(std::string_view operation);

}  // namespace quillet
