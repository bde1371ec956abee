#pragma once
// Regular expressions for the whole runtime, on ICU's uregex over UTF-16. A pattern is compiled
// without option flags (options are written inline, such as "(?i)") and searched for anywhere in
// the text. Every operation runs under a processor-time and a backtracking-memory limit, so a
// runaway pattern gives up instead of freezing the applet; the time allowed grows with the text,
// so that ordinary work on long texts completes. Failures are values, never exceptions: an
// operation answers nothing when the engine gave up (logged, see setRegexAbandonLog) or the text
// is too long for ICU. The operations keep ICU's match state in the compiled pattern: one thread
// at a time.

#include <unicode/uregex.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The capture groups of one match, group 0 (the whole match) first; nothing for a group that took
// no part in the match.
using RegexCaptures = std::vector<std::optional<std::string>>;

class Regex {
public:
  // Nothing when ICU rejects the pattern.
  static std::optional<Regex> compile(std::string_view pattern);

  int32_t groupCount() const;

  // Whether the pattern matches anywhere in the text.
  std::optional<bool> isMatched(std::string_view text) const;
  // The groups of the first match; an empty list when the text does not match.
  std::optional<RegexCaptures> firstMatch(std::string_view text) const;
  // The text of group `group` of every match, left to right, each search starting where the
  // previous match ended; "" where the group took no part. Nothing for a group beyond the
  // pattern's groups.
  std::optional<std::vector<std::string>> allMatches(std::string_view text, int32_t group = 0) const;
  // The text divided at every match: the piece before each match followed by that match's
  // groups 1..n ("" for a group that took no part), then the piece after the last match if it is
  // not empty. An empty match where the previous match ended (or at the start) divides nothing.
  std::optional<std::vector<std::string>> split(std::string_view text) const;
  // Every match replaced by the template ("$n" is group n, a backslash escapes); also nothing for
  // a template ICU rejects.
  std::optional<std::string> replaceAll(std::string_view text, std::string_view replacement) const;

private:
  struct Close {
    void operator()(URegularExpression* re) const { uregex_close(re); }
  };
  Regex(URegularExpression* re, std::string pattern) : re_(re), pattern_(std::move(pattern)) {}
  // Sets the text and starts the time allowed for its length; the text must outlive the
  // operation.
  bool setText(const std::u16string& text) const;
  void startClock(size_t textUnits) const;
  // ICU's periodic call during a match: false once the time allowed is used up.
  static UBool keepMatching(const void* self, int32_t steps);
  // Whether status is a failure; a match abandoned for time or memory is logged.
  bool failed(UErrorCode status) const;
  // Sets the text and searches it from the start: whether it matched.
  std::optional<bool> findFirst(const std::u16string& text) const;
  // Group n of the current match; nothing when it took no part.
  std::optional<std::string> groupText(const std::u16string& text, int32_t n) const;

  std::unique_ptr<URegularExpression, Close> re_;
  std::string pattern_;
  mutable double deadline_ = 0;  // thread processor time, in seconds
};

// Where the line about an abandoned match goes: the runtime's system log while a runtime is up,
// nowhere otherwise.
void setRegexAbandonLog(std::function<void(std::string_view line)> log);

// The processor time a match on a short text may take (0.4 s); answers the allowance it replaced.
// Tests of runaway patterns shorten it, so that each one gives up quickly.
double setRegexTimeAllowance(double seconds);

// For callers that match a pattern once: also nothing for an invalid pattern.
std::optional<bool> regexIsMatched(std::string_view pattern, std::string_view text);

}  // namespace quillet
