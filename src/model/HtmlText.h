#pragma once
// Styled text from the small part of HTML that a menu title or the status item can show: bold,
// italic, underline, strike-through, colour, size, sub- and superscript, line breaks and links.
// Anything else is dropped with its text kept.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The size of text that no tag has changed, in points.
inline constexpr double kDefaultHtmlFontSize = 12;

struct TextStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  std::optional<std::string> color;  // "#rrggbb"
  double size = kDefaultHtmlFontSize;
  int baseline = 0;  // > 0 raised (superscript), < 0 lowered (subscript), by nesting level
  std::optional<std::string> link;  // absolute when a base URL was given
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct StyledRun {
  std::string text;
  TextStyle style;
  friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

struct StyledText {
  std::vector<StyledRun> runs;  // adjacent runs differ in style
  std::string plain() const;
  friend bool operator==(const StyledText&, const StyledText&) = default;
};

// Renders html (UTF-8; invalid sequences are replaced) into runs. Relative links resolve against
// baseUrl when one is given. Never fails: malformed markup is read as far as it makes sense and
// the rest is text.
StyledText renderHtml(std::string_view html, const std::optional<std::string>& baseUrl = std::nullopt);

}  // namespace quillet
