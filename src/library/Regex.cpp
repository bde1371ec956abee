#include "library/Regex.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "library/Utf16.h"

namespace quillet {
namespace {

// Processor time of this thread, so that a busy machine does not cut a match short. A short text
// gets the fixed allowance, which stops exponential backtracking such as "^(a+)+$" on a few dozen
// characters well within a second; a long text gets more in proportion to its length, so that a
// search that rescans the rest of the text at each match (a quoted-CSV split) completes on texts
// of some kilobytes and linear work on a megabyte completes with room to spare.
double secondsAllowed = 0.4;
constexpr double kExtraSecondsPerUnit = 1.0 / 1'000'000;
// ICU's default backtracking memory, set explicitly so that no pattern can take more.
constexpr int32_t kStackLimitBytes = 8 << 20;
constexpr size_t kLoggedPatternCharacters = 80;

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::function<void(std::string_view)>& abandonLog() {
  static std::function<void(std::string_view)> log;
  return log;
}

// The pattern as the log shows it: its first characters, on one line.
std::string loggedPattern(std::string_view pattern) {
  std::string shown;
  size_t characters = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const auto byte = uint8_t(pattern[i]);
    const bool startsCharacter = (byte & 0xC0) != 0x80;
    if (startsCharacter && characters++ == kLoggedPatternCharacters) {
      shown += "...";
      break;
    }
    shown += byte < 0x20 || byte == 0x7F ? ' ' : pattern[i];
  }
  return shown;
}

}  // namespace

std::optional<Regex> Regex::compile(std::string_view pattern) {
  auto pattern16 = utf16FromUtf8(pattern);
  if (!pattern16) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  // uregex_open refuses a zero length, but the empty pattern is a valid one (it matches
  // everywhere); it passes as a terminated empty string.
  const int32_t length = pattern16->empty() ? -1 : int32_t(pattern16->size());
  URegularExpression* re = uregex_open(pattern16->c_str(), length, 0, &where, &status);
  if (U_FAILURE(status)) {
    if (re) uregex_close(re);
    return std::nullopt;
  }
  Regex regex(re, std::string(pattern));
  uregex_setStackLimit(re, kStackLimitBytes, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return regex;
}

int32_t Regex::groupCount() const {
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uregex_groupCount(re_.get(), &status);
  return U_FAILURE(status) ? 0 : n;
}

void Regex::startClock(size_t textUnits) const {
  deadline_ = threadSeconds() + secondsAllowed + double(textUnits) * kExtraSecondsPerUnit;
}

UBool Regex::keepMatching(const void* self, int32_t) {
  return threadSeconds() < static_cast<const Regex*>(self)->deadline_;
}

bool Regex::failed(UErrorCode status) const {
  if (!U_FAILURE(status)) return false;
  const bool abandoned = status == U_REGEX_STOPPED_BY_CALLER || status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW;
  if (abandoned && abandonLog()) abandonLog()(fmt::format("Regex : gave up matching \"{}\"", loggedPattern(pattern_)));
  return true;
}

bool Regex::setText(const std::u16string& text) const {
  UErrorCode status = U_ZERO_ERROR;
  // Set each time: the context is this object, wherever it has been moved since compiling.
  uregex_setMatchCallback(re_.get(), &Regex::keepMatching, this, &status);
  uregex_setText(re_.get(), text.data(), int32_t(text.size()), &status);  // fits 32 bits (Utf16.h)
  startClock(text.size());
  return U_SUCCESS(status);
}

std::optional<std::string> Regex::groupText(const std::u16string& text, int32_t n) const {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t start = uregex_start(re_.get(), n, &status);
  const int32_t end = uregex_end(re_.get(), n, &status);
  if (U_FAILURE(status) || start < 0 || end < start) return std::nullopt;
  return utf8FromUtf16(std::u16string_view(text).substr(size_t(start), size_t(end - start)));
}

std::optional<bool> Regex::findFirst(const std::u16string& text) const {
  if (!setText(text)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const bool found = uregex_find(re_.get(), 0, &status);
  if (failed(status)) return std::nullopt;
  return found;
}

std::optional<bool> Regex::isMatched(std::string_view text) const {
  auto text16 = utf16FromUtf8(text);
  return text16 ? findFirst(*text16) : std::nullopt;
}

std::optional<RegexCaptures> Regex::firstMatch(std::string_view text) const {
  auto text16 = utf16FromUtf8(text);
  auto found = text16 ? findFirst(*text16) : std::nullopt;
  if (!found) return std::nullopt;
  RegexCaptures captures;
  if (!*found) return captures;
  const int32_t groups = groupCount();
  for (int32_t n = 0; n <= groups; ++n) captures.push_back(groupText(*text16, n));
  return captures;
}

std::optional<std::vector<std::string>> Regex::allMatches(std::string_view text, int32_t group) const {
  if (group < 0 || group > groupCount()) return std::nullopt;
  auto text16 = utf16FromUtf8(text);
  if (!text16 || !setText(*text16)) return std::nullopt;
  std::vector<std::string> matches;
  UErrorCode status = U_ZERO_ERROR;
  while (uregex_findNext(re_.get(), &status)) matches.push_back(groupText(*text16, group).value_or(""));
  if (failed(status)) return std::nullopt;
  return matches;
}

std::optional<std::vector<std::string>> Regex::split(std::string_view text) const {
  auto text16 = utf16FromUtf8(text);
  if (!text16 || !setText(*text16)) return std::nullopt;
  const std::u16string_view whole(*text16);
  const int32_t groups = groupCount();
  std::vector<std::string> pieces;
  int32_t previousEnd = 0;
  UErrorCode status = U_ZERO_ERROR;
  while (uregex_findNext(re_.get(), &status)) {
    const int32_t start = uregex_start(re_.get(), 0, &status);
    const int32_t end = uregex_end(re_.get(), 0, &status);
    if (U_FAILURE(status)) return std::nullopt;
    if (start == end && start == previousEnd) continue;
    pieces.push_back(utf8FromUtf16(whole.substr(size_t(previousEnd), size_t(start - previousEnd))));
    for (int32_t n = 1; n <= groups; ++n) pieces.push_back(groupText(*text16, n).value_or(""));
    previousEnd = end;
  }
  if (failed(status)) return std::nullopt;
  if (size_t(previousEnd) < whole.size()) pieces.push_back(utf8FromUtf16(whole.substr(size_t(previousEnd))));
  return pieces;
}

std::optional<std::string> Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  auto text16 = utf16FromUtf8(text);
  auto replacement16 = utf16FromUtf8(replacement);
  if (!text16 || !replacement16 || !setText(*text16)) return std::nullopt;
  // Usually one pass: room for the text and a little growth; else again with the size ICU asked
  // for (replacing starts over from a reset, with the time allowed afresh).
  const size_t room = text16->size() + text16->size() / 4 + 16;
  std::u16string out(std::min(room, size_t(std::numeric_limits<int32_t>::max())), u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    startClock(text16->size());
    const int32_t length = uregex_replaceAll(re_.get(), replacement16->data(), int32_t(replacement16->size()),
                                             out.data(), int32_t(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length >= 0) {
      out.resize(size_t(length));
      continue;
    }
    if (failed(status)) return std::nullopt;
    out.resize(size_t(length));
    return utf8FromUtf16(out);
  }
  return std::nullopt;
}

void setRegexAbandonLog(std::function<void(std::string_view line)> log) { abandonLog() = std::move(log); }

double setRegexTimeAllowance(double seconds) { return std::exchange(secondsAllowed, seconds); }

std::optional<bool> regexIsMatched(std::string_view pattern, std::string_view text) {
  auto regex = Regex::compile(pattern);
  if (!regex) return std::nullopt;
  return regex->isMatched(text);
}

}  // namespace quillet
