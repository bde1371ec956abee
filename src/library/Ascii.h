#pragma once
// Character classes of ASCII alone, whatever the C locale says: the runtime's own syntaxes (URLs,
// printf-style formats, markup) are defined over ASCII.

namespace quillet::ascii {

constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace quillet::ascii
