#include "library/TextFormat.h"

#include <locale.h>
#include <unicode/ubrk.h>
#include <unicode/ucasemap.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "library/Ascii.h"
#include "library/Text.h"

namespace quillet {
namespace {

using ascii::isDigit;

struct CloseCaseMap {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// Words for title casing: runs of white space and runs of anything else.
constexpr char16_t kWordRules[] = u"[\\p{White_Space}]+; [^\\p{White_Space}]+;";

enum class Argument { Integer, Real };

struct Conversion {
  std::string spec;  // "%" flags width precision conversion, without length modifiers
  size_t start = 0, end = 0;
};

// Reads the digits at i; false when there are more than the width limit allows.
bool skipNumber(std::string_view format, size_t& i, std::string& spec) {
  size_t start = i;
  while (i < format.size() && isDigit(format[i])) ++i;
  const std::string_view digits = format.substr(start, i - start);
  if (digits.size() > 5 || (!digits.empty() && std::stoi(std::string(digits)) > kMaxFormatWidth)) return false;
  spec += digits;
  return true;
}

// The one conversion of the format, or none; nothing when the format is not acceptable.
std::optional<std::optional<Conversion>> findConversion(std::string_view format, Argument argument) {
  std::optional<Conversion> found;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    const size_t start = i++;
    if (i < format.size() && format[i] == '%') continue;
    std::string spec = "%";
    while (i < format.size() && std::string_view("-+ #0'").find(format[i]) != std::string_view::npos) {
      if (format[i] != '\'') spec += format[i];  // grouping does nothing in the C locale
      ++i;
    }
    if (!skipNumber(format, i, spec)) return std::nullopt;
    if (i < format.size() && format[i] == '.') {
      spec += format[i++];
      if (!skipNumber(format, i, spec)) return std::nullopt;
    }
    while (i < format.size() && std::string_view("hlqjztL").find(format[i]) != std::string_view::npos) ++i;
    if (i >= format.size()) return std::nullopt;
    const std::string_view allowed = argument == Argument::Integer ? "diouxXc" : "fFeEgGaA";
    if (allowed.find(format[i]) == std::string_view::npos || found) return std::nullopt;
    spec += format[i];
    found = Conversion{std::move(spec), start, i + 1};
  }
  return found;
}

// printf of one checked conversion, in the C locale whatever the process's locale is.
template <class T>
std::string printed(const char* spec, T value) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  const locale_t previous = uselocale(cLocale);
  std::vector<char> buffer(64);
  int n = std::snprintf(buffer.data(), buffer.size(), spec, value);
  if (n >= 0 && size_t(n) >= buffer.size()) {
    buffer.resize(size_t(n) + 1);
    n = std::snprintf(buffer.data(), buffer.size(), spec, value);
  }
  uselocale(previous);
  return n < 0 ? std::string() : std::string(buffer.data(), size_t(n));
}

// The format's literal text with "%%" as "%".
std::string literal(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

template <class T>
std::optional<std::string> formatted(std::string_view format, Argument argument, T value) {
  auto conversion = findConversion(format, argument);
  if (!conversion) return std::nullopt;
  if (!*conversion) return literal(format);
  const Conversion& c = **conversion;
  std::string out = literal(format.substr(0, c.start));
  out += printed(c.spec.c_str(), value);
  out += literal(format.substr(c.end));
  return validUtf8(out);  // "%c" of a value above 127 is a lone byte
}

}  // namespace

std::string capitalizedString(std::string_view text) {
  const std::string valid = validUtf8(text);
  if (valid.size() > size_t(INT32_MAX) / 2) return valid;  // beyond ICU's 32-bit lengths
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CloseCaseMap> map(ucasemap_open("", 0, &status));
  UParseError where;
  UBreakIterator* words = ubrk_openRules(kWordRules, -1, nullptr, 0, &where, &status);
  if (U_FAILURE(status)) {
    if (words) ubrk_close(words);
    return valid;
  }
  ucasemap_setBreakIterator(map.get(), words, &status);  // the map owns it now
  if (U_FAILURE(status)) return valid;
  std::string out(valid.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToTitle(map.get(), out.data(), int32_t(out.size()), valid.data(),
                                           int32_t(valid.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(size_t(n));
      continue;
    }
    if (U_FAILURE(status)) return valid;
    out.resize(size_t(n));
    return out;
  }
  return valid;
}

std::optional<std::string> stringWithIntegerFormat(std::string_view format, int32_t value) {
  return formatted(format, Argument::Integer, int(value));
}

std::optional<std::string> stringWithRealFormat(std::string_view format, double value) {
  return formatted(format, Argument::Real, value);
}

}  // namespace quillet
