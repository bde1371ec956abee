#pragma once
// The orders that scripts name when they sort or compare values: the plain order of the values
// themselves and three text orders through ICU collation.

#include <optional>
#include <string_view>

#include "library/ScriptValue.h"

namespace quillet {

enum class ValueOrder {
  Plain,                     // "compare": texts by code point, case counts; numbers numerically
  CaseInsensitive,           // "caseInsensitiveCompare": root collation, letter case ignored
  LocalizedCaseInsensitive,  // "localizedCaseInsensitiveCompare": the user's locale, case ignored
  LocalizedStandard,         // "localizedStandardCompare": the user's locale, digit runs as numbers
};

// The order an order word names, compared with its case; nothing for any other word.
std::optional<ValueOrder> valueOrderNamed(std::string_view word);

// -1, 0 or 1.
int compareTexts(std::string_view a, std::string_view b, ValueOrder order);

// Stable ascending sort. Numbers (booleans as 1 and 0) come first, numerically; then texts by
// the order; values of any other kind last, in the order they had.
void sortValues(ScriptList& values, ValueOrder order);

}  // namespace quillet
