#pragma once
// UTF-8 <-> UTF-16 at the edge of ICU, whose text interfaces take UTF-16 with 32-bit lengths.

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// Ill-formed UTF-8 becomes U+FFFD; nothing when the text is too long for a 32-bit length.
std::optional<std::u16string> utf16FromUtf8(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string utf8FromUtf16(std::u16string_view text);

}  // namespace quillet
