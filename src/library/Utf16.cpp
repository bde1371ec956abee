#include "library/Utf16.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <limits>

namespace quillet {

std::optional<std::u16string> utf16FromUtf8(std::string_view text) {
  if (text.size() > size_t(std::numeric_limits<int32_t>::max())) return std::nullopt;
  // Never more UTF-16 units than UTF-8 bytes, substitutes included.
  std::u16string out(text.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), int32_t(out.size()), &length, text.data(), int32_t(text.size()), 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(size_t(length));
  return out;
}

std::string utf8FromUtf16(std::u16string_view text) {
  // In pieces, so that no piece's UTF-8 form (at most 3 bytes a unit) overflows a 32-bit length.
  constexpr size_t kPieceUnits = size_t(1) << 28;
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t units = std::min(text.size(), kPieceUnits);
    if (units < text.size() && U16_IS_LEAD(text[units - 1])) --units;  // keep a pair together
    const size_t at = out.size();
    out.resize(at + units * 3);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data() + at, int32_t(units * 3), &length, text.data(), int32_t(units), 0xFFFD,
                       nullptr, &status);
    out.resize(U_FAILURE(status) ? at : at + size_t(length));
    text.remove_prefix(units);
  }
  return out;
}

}  // namespace quillet
