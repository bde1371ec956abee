#pragma once
// Text helpers over UTF-8 strings.

#include <string>
#include <string_view>

namespace quillet {

// Unicode lower case (root locale); ASCII text takes a fast path.
std::string lowercased(std::string_view text);
// Unicode upper case (root locale).
std::string uppercased(std::string_view text);
// Valid UTF-8: every ill-formed sequence becomes U+FFFD.
std::string validUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);
// Case-insensitive search for needle inside text (Unicode case folding).
bool containsIgnoringCase(std::string_view text, std::string_view needle);

}  // namespace quillet
