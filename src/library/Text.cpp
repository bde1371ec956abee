/*
 * Maps case and repairs or checks UTF-8 text with the help of ICU. Both case functions share one
 * path, which changes pure ASCII byte by byte and sends other text, first made valid UTF-8,
 * through an ICU case map. The case-insensitive search lower-cases both of its arguments, so it
 * takes the same two routes.
 */
#include "library/Text.h"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace quillet {
namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
}

using CaseMapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string mapCase(std::string_view text, CaseMapFn fn) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t n = fn(map.get(), out.data(), int32_t(out.size()), text.data(), int32_t(text.size()), &status);
    // Case mapping can lengthen text beyond the 16 spare bytes. ICU then still reports the full
    // length needed, so the second attempt has room.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(size_t(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(size_t(n));
    return out;
  }
  return std::string(text);
}

// ASCII text maps letter by letter; anything else goes through ICU.
std::string mapAsciiOrUnicode(std::string_view text, char first, char last, CaseMapFn unicode) {
  if (!isAscii(text)) return mapCase(validUtf8(text), unicode);
  std::string out(text);
  // The two cases of an ASCII letter differ only in bit 0x20: 'A' (0x41) becomes 'a' (0x61), and
  // the reverse.
  for (char& c : out)
    if (c >= first && c <= last) c = char(c ^ 0x20);
  return out;
}

}  // namespace

std::string lowercased(std::string_view text) { return mapAsciiOrUnicode(text, 'A', 'Z', ucasemap_utf8ToLower); }
std::string uppercased(std::string_view text) { return mapAsciiOrUnicode(text, 'a', 'z', ucasemap_utf8ToUpper); }

bool isValidUtf8(std::string_view bytes) {
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t n = int32_t(bytes.size());
  while (i < n) {
    if (s[i] < 0x80) { ++i; continue; }
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string validUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t n = int32_t(bytes.size());
  int32_t i = 0;
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // U8_NEXT has already moved i past the ill-formed bytes, so the loop always advances: 'a',
    // 0xFF, 'b' becomes 'a', U+FFFD, 'b'.
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(size_t(start), size_t(i - start)));
  }
  return out;
}

// The lower-cased forms are compared byte by byte; an empty needle is found in any text.
bool containsIgnoringCase(std::string_view text, std::string_view needle) {
  return lowercased(text).find(lowercased(needle)) != std::string::npos;
}

}  // namespace quillet
