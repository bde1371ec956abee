#pragma once
// Case and number formatting of text for scripts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// Every word (a run of characters between white space) with its first letter in title case and
// the rest in lower case, by ICU's case mapping of the root locale.
std::string capitalizedString(std::string_view text);

// The text as a printf format with one integer (d i o u x X c) or one floating-point (f F e E g G
// a A) argument, always with "." as the decimal point. A format without a conversion is rendered
// as it is ("%%" is "%"). Nothing when the format holds a conversion of another kind, more than
// one, an argument taken from elsewhere ("*", "n$"), or a width or precision beyond
// kMaxFormatWidth.
std::optional<std::string> stringWithIntegerFormat(std::string_view format, int32_t value);
std::optional<std::string> stringWithRealFormat(std::string_view format, double value);

inline constexpr int kMaxFormatWidth = 10000;

}  // namespace quillet
