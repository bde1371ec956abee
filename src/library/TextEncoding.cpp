/*
 * Converts URL components to and from percent escapes in a named encoding, and escapes or restores
 * five HTML characters. A name is looked up in a fixed table whose entry gives the ICU converter
 * and, for one encoding, an extra byte adjustment. Encoding goes from UTF-8 through UTF-16 to the
 * target bytes and then to hex; decoding runs the other way. Each call opens its own converter,
 * and a failure at any stage makes the whole result nothing instead of a partial string. The HTML
 * functions use no converter, only ordered text replacement.
 */
#include "library/TextEncoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

#include "library/Text.h"
#include "library/Utf16.h"

namespace quillet {
namespace {

enum class ByteForm {
  AsConverted,
  // Raw two-byte JIS X 0208 codes: ICU has no converter for them, but they are EUC-JP's
  // two-byte codes with the high bit of each byte cleared.
  JisX0208FromEucJp,
};

struct Encoding {
  std::initializer_list<std::string_view> names;
  uint32_t number;
  const char* converter;
  ByteForm form = ByteForm::AsConverted;
};

// Names must be written in lower case here, because the lookup lower-cases only the requested
// name. The UTF-8 entry must stay first: stringByRemovingPercentEncoding uses it by index.
const Encoding kEncodings[] = {
    {{"utf8", "utf-8"}, 0x8000100, "UTF-8"},
    {{"utf16", "utf-16", "unicode"}, 0x100, U_IS_BIG_ENDIAN ? "UTF-16BE" : "UTF-16LE"},  // no BOM
    {{"euc-jp", "euc_jp", "eucjp"}, 0x920, "EUC-JP"},
    {{"shiftjis", "sjis", "shift-jis", "shift_jis"}, 0xA01, "Shift_JIS"},
    {{"jis"}, 0x622, "EUC-JP", ByteForm::JisX0208FromEucJp},
};

// Answers a pointer into the static table, which the caller must not free, or null for an unknown
// name.
const Encoding* encodingNamed(std::string_view name) {
  const std::string key = lowercased(name);
  for (const auto& encoding : kEncodings)
    for (std::string_view n : encoding.names)
      if (n == key) return &encoding;
  return nullptr;
}

struct CloseConverter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, CloseConverter>;

// A converter that fails on anything it cannot convert, instead of substituting.
Converter openConverter(const Encoding& encoding) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(encoding.converter, &status));
  if (U_FAILURE(status)) return nullptr;
  // ICU's default callbacks substitute a replacement character; with the STOP callbacks an
  // unconvertible character or byte sequence becomes an error status, which bytesOf and textOf
  // turn into nothing.
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

std::optional<std::string> bytesOf(UConverter* converter, const Encoding& encoding, std::u16string_view text) {
  // Sized for the converter's longest character at every UTF-16 unit, so the conversion needs no
  // retry for lack of room.
  std::string bytes(size_t(ucnv_getMaxCharSize(converter)) * text.size() + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(converter, bytes.data(), int32_t(bytes.size()), text.data(),
                                    int32_t(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  bytes.resize(size_t(n));
  if (encoding.form == ByteForm::JisX0208FromEucJp) {
    // Only EUC-JP's two-byte set is JIS X 0208; ASCII, half-width kana and JIS X 0212 are not.
    if (bytes.size() % 2 != 0) return std::nullopt;
    for (char& b : bytes) {
      // The range check does the filtering: ASCII lies below 0xA1, and EUC-JP introduces
      // half-width kana with 0x8E and JIS X 0212 with 0x8F. What passes, 0xA1 to 0xFE, maps to
      // 0x21 to 0x7E, so A4 A2 becomes 24 22.
      if (uint8_t(b) < 0xA1 || uint8_t(b) == 0xFF) return std::nullopt;
      b = char(uint8_t(b) - 0x80);
    }
  }
  return bytes;
}

// Takes the bytes by value because the JIS form is changed in place, the inverse of the step in
// bytesOf: 24 22 becomes A4 A2 before the EUC-JP converter reads it.
std::optional<std::u16string> textOf(UConverter* converter, const Encoding& encoding, std::string bytes) {
  if (encoding.form == ByteForm::JisX0208FromEucJp) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    for (char& b : bytes) {
      if (uint8_t(b) < 0x21 || uint8_t(b) > 0x7E) return std::nullopt;
      b = char(uint8_t(b) + 0x80);
    }
  }
  // At most one UTF-16 unit per byte in every encoding of the table, plus room for a pair.
  std::u16string text(bytes.size() + 2, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(converter, text.data(), int32_t(text.size()), bytes.data(),
                                  int32_t(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  text.resize(size_t(n));
  return text;
}

// Letters, digits and the marks that RFC 2396 leaves unreserved: everything else is escaped,
// the reserved characters included.
bool staysUnescaped(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
  return std::u16string_view(u"-_.!~*'()").find(c) != std::u16string_view::npos;
}

// Accepts both letter cases, though percentEncode writes only upper case; -1 marks a character
// that is no hex digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentEncode(std::string_view text, const Encoding& encoding) {
  Converter converter = openConverter(encoding);
  auto text16 = utf16FromUtf8(text);
  if (!converter || !text16) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const std::u16string_view whole(*text16);
  size_t i = 0;
  while (i < whole.size()) {
    if (staysUnescaped(whole[i])) {
      out += char(whole[i++]);
      continue;
    }
    // The characters to escape a run at a time: one conversion per run.
    size_t end = i;
    while (end < whole.size() && !staysUnescaped(whole[end])) ++end;
    // Surrogates never stay unescaped, so a pair is not split between runs. In the JIS form a run
    // holding a space or other ASCII character fails, and the whole call with it.
    auto bytes = bytesOf(converter.get(), encoding, whole.substr(i, end - i));
    if (!bytes) return std::nullopt;
    for (char b : *bytes) {
      out += '%';
      // The cast comes first because char may be signed, and a negative value would index outside
      // kHex. Byte 0xE3 gives 'E', then '3'.
      out += kHex[uint8_t(b) >> 4];
      out += kHex[uint8_t(b) & 0xF];
    }
    i = end;
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text, const Encoding& encoding, bool plusIsSpace) {
  Converter converter = openConverter(encoding);
  if (!converter) return std::nullopt;
  const std::string plain = validUtf8(text);
  std::string out;
  out.reserve(plain.size());
  size_t i = 0;
  while (i < plain.size()) {
    if (plain[i] != '%') {
      // Only a literal "+" can become a space; an escaped one, "%2B", is decoded below and stays a
      // plus.
      out += plusIsSpace && plain[i] == '+' ? ' ' : plain[i];
      ++i;
      continue;
    }
    // Adjacent escapes are gathered before converting because one character may span several:
    // "%E3%81%82" is a single character in UTF-8. An unescaped character ends the run, so a
    // multibyte character must be escaped completely.
    std::string bytes;
    while (i < plain.size() && plain[i] == '%') {
      // An escape needs three characters, so "%4" at the end of the text fails instead of being
      // kept literally.
      if (plain.size() - i < 3) return std::nullopt;
      const int h = hexValue(plain[i + 1]), l = hexValue(plain[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      bytes += char(h << 4 | l);
      i += 3;
    }
    auto decoded = textOf(converter.get(), encoding, std::move(bytes));
    if (!decoded) return std::nullopt;
    out += utf8FromUtf16(*decoded);
  }
  return out;
}

// Applies the steps in order, each to the whole result of the one before. Within a step the search
// resumes after the hit, so inserted text is not searched again. No "from" may be empty: the
// position would not advance and the loop would not end.
std::string replacedAll(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> steps) {
  std::string out(text);
  for (auto [from, to] : steps) {
    std::string next;
    next.reserve(out.size());
    size_t at = 0;
    for (size_t hit; (hit = out.find(from, at)) != std::string::npos; at = hit + from.size()) {
      next.append(out, at, hit - at);
      next += to;
    }
    next.append(out, at);
    out = std::move(next);
  }
  return out;
}

}  // namespace

uint32_t encodingNameToEncodingNumber(std::string_view name) {
  const Encoding* encoding = encodingNamed(name);
  return encoding ? encoding->number : kInvalidEncodingNumber;
}

std::optional<std::string> encodeURIComponentWithEncodingName(std::string_view text, std::string_view encodingName) {
  const Encoding* encoding = encodingNamed(encodingName);
  if (!encoding) return std::nullopt;
  return percentEncode(text, *encoding);
}

std::optional<std::string> encodeURIComponent(std::string_view text) {
  return encodeURIComponentWithEncodingName(text, "utf-8");
}

std::optional<std::string> decodeURIComponentWithEncodingName(std::string_view text, std::string_view encodingName) {
  const Encoding* encoding = encodingNamed(encodingName);
  if (!encoding) return std::nullopt;
  return percentDecode(text, *encoding, true);
}

std::optional<std::string> decodeURIComponent(std::string_view text) {
  return decodeURIComponentWithEncodingName(text, "utf-8");
}

std::optional<std::string> stringByDecodingURLFormat(std::string_view text) { return decodeURIComponent(text); }

std::optional<std::string> stringByRemovingPercentEncoding(std::string_view text) {
  return percentDecode(text, kEncodings[0], false);
}

std::string htmlSpecialchars(std::string_view text) {
  // The ampersand goes first so that those brought in by later steps are not escaped again: "<"
  // ends as "&lt;", not "&amp;lt;".
  return replacedAll(text, {{"&", "&amp;"}, {"\"", "&quot;"}, {"'", "&#039;"}, {"<", "&lt;"}, {">", "&gt;"}});
}

std::string decodeHtmlSpecialchars(std::string_view text) {
  // With the ampersand last, "&amp;lt;" becomes "&lt;" and stops there; handled first, it would go
  // on to become "<".
  return replacedAll(text, {{"&quot;", "\""}, {"&#039;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}});
}

}  // namespace quillet
