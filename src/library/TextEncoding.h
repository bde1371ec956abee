#pragma once
// Text encodings that scripts name, percent-escaping of URL components in those encodings, and
// the HTML escapes of the five special characters. The encodings are ICU converters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The identifier of a name that names no encoding.
inline constexpr uint32_t kInvalidEncodingNumber = 0xFFFFFFFF;

// The encoding identifier (CoreFoundation's numbering) of a name, compared in lower case:
// "utf-8", "utf-16", "euc-jp", "shift_jis", "jis" and their variants.
uint32_t encodingNameToEncodingNumber(std::string_view name);

// Every byte of a character that may not stand unescaped in a URL, and of ";,/?:@&=+$#", as
// "%XX" of its form in the encoding; a space is "%20". Nothing when the encoding is unknown or
// cannot represent a character.
std::optional<std::string> encodeURIComponentWithEncodingName(std::string_view text, std::string_view encodingName);
std::optional<std::string> encodeURIComponent(std::string_view text);  // in UTF-8

// Every "+" becomes a space, then every run of percent escapes becomes the text it encodes in
// the encoding. Nothing when an escape is malformed, the bytes are not valid text in the
// encoding, or the encoding is unknown.
std::optional<std::string> decodeURIComponentWithEncodingName(std::string_view text, std::string_view encodingName);
std::optional<std::string> decodeURIComponent(std::string_view text);  // in UTF-8
// Form-encoded text ("+" for a space, escapes in UTF-8), as query names and values are written:
// the same decoding as decodeURIComponent.
std::optional<std::string> stringByDecodingURLFormat(std::string_view text);

// Percent escapes decoded as UTF-8, a "+" left as it is (URL components other than queries).
std::optional<std::string> stringByRemovingPercentEncoding(std::string_view text);

// "&", the double quote, the apostrophe, "<" and ">" as "&amp;", "&quot;", "&#039;", "&lt;" and
// "&gt;"; decoding reverses exactly these, the ampersand last, so it undoes one level only.
std::string htmlSpecialchars(std::string_view text);
std::string decodeHtmlSpecialchars(std::string_view text);

}  // namespace quillet
