/*
 * Turns a small part of HTML into styled text, a list of runs with one style each. renderHtml goes
 * through the input once from left to right and hands text, line breaks and tags to a Renderer,
 * which keeps a stack of open styles and gives new text the style on top. Bad input is not an
 * error: what cannot be read as a tag or an entity stays as text, and unknown tags are dropped
 * while their text is kept. The helpers for colors and sizes return nothing for values they cannot
 * read, and the inherited style then stays.
 */
#include "model/HtmlText.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "library/Ascii.h"
#include "library/Text.h"

namespace quillet {
namespace {

using ascii::isAlpha;

// A no-break space is not in this set, so the ones written as "&nbsp;" are neither merged nor
// trimmed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isNameChar(char c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_'; }

// Changes A to Z and nothing else, whatever the locale, so the bytes of longer UTF-8 characters
// pass through unharmed.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Returns a view into the caller's text, which has to outlive the result.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

void appendCodePoint(std::string& out, uint32_t cp) {
  // Zero, surrogates and values past the Unicode range have no valid character, so they become
  // U+FFFD, the replacement character.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  // g_unichar_to_utf8 may need six bytes and writes no terminator, so its return value gives the
  // length.
  char buf[6];
  out.append(buf, size_t(g_unichar_to_utf8(gunichar(cp), buf)));
}

// Names are compared exactly: "&amp;" is decoded, "&AMP;" stays as it is.
constexpr std::pair<std::string_view, uint32_t> kEntities[] = {
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},      {"trade", 0x2122}, {"hellip", 0x2026},
    {"mdash", 0x2014}, {"ndash", 0x2013}, {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"bull", 0x2022},  {"middot", 0xB7},   {"deg", 0xB0},     {"times", 0xD7},
    {"euro", 0x20AC},  {"laquo", 0xAB},   {"raquo", 0xBB},    {"larr", 0x2190},  {"rarr", 0x2192},
    {"uarr", 0x2191},  {"darr", 0x2193},  {"check", 0x2713},
};

// Decodes the entity at text[i] == '&'; on success appends it and returns the index after it.
std::optional<size_t> decodeEntity(std::string_view text, size_t i, std::string& out) {
  const size_t semicolon = text.find(';', i + 1);
  // At most 11 characters may stand between "&" and ";", which keeps a plain "&" from pairing with
  // a semicolon much further on.
  if (semicolon == std::string_view::npos || semicolon - i > 12) return std::nullopt;
  std::string_view name = text.substr(i + 1, semicolon - i - 1);
  if (name.size() >= 2 && name[0] == '#') {
    // For "&#x41;" the name is "#x41" and the digits are "41", so the loop gives 4 * 16 + 1 = 65,
    // an "A". In the decimal form a letter among the digits makes the entity invalid.
    const bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    uint32_t cp = 0;
    for (char c : digits) {
      int d = (c >= '0' && c <= '9') ? c - '0'
              : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
      if (d < 0) return std::nullopt;
      // The cap keeps long digit strings from overflowing. Once reached it holds for the remaining
      // digits, and appendCodePoint turns it into U+FFFD.
      cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + uint32_t(d), 0x110000);
    }
    appendCodePoint(out, cp);
    return semicolon + 1;
  }
  for (const auto& [entity, cp] : kEntities)
    if (entity == name) {
      appendCodePoint(out, cp);
      return semicolon + 1;
    }
  return std::nullopt;
}

// The output is not decoded a second time, so "&amp;lt;" becomes "&lt;" and not "<". An "&" that
// starts no known entity is copied.
std::string decodeEntities(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '&')
      if (auto next = decodeEntity(text, i, out)) {
        i = *next;
        continue;
      }
    out += text[i++];
  }
  return out;
}

constexpr std::pair<std::string_view, std::string_view> kNamedColors[] = {
    {"black", "#000000"},  {"silver", "#c0c0c0"}, {"gray", "#808080"},   {"grey", "#808080"},
    {"white", "#ffffff"},  {"maroon", "#800000"}, {"red", "#ff0000"},    {"purple", "#800080"},
    {"fuchsia", "#ff00ff"}, {"magenta", "#ff00ff"}, {"green", "#008000"}, {"lime", "#00ff00"},
    {"olive", "#808000"},  {"yellow", "#ffff00"}, {"navy", "#000080"},   {"blue", "#0000ff"},
    {"teal", "#008080"},   {"aqua", "#00ffff"},   {"cyan", "#00ffff"},   {"orange", "#ffa500"},
};

// Whichever form comes in, the result is "#rrggbb" in lower case, so equal colors compare equal
// when runs are merged.
std::optional<std::string> parseColor(std::string_view raw) {
  const std::string text = asciiLower(trimmed(raw));
  if (!text.empty() && text[0] == '#') {
    std::string_view hex = std::string_view(text).substr(1);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return g_ascii_isxdigit(c); })) return std::nullopt;
    if (hex.size() == 6) return text;
    // Each digit is doubled: "#f80" becomes "#ff8800".
    if (hex.size() == 3) return std::string{'#', hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    return std::nullopt;
  }
  if (text.starts_with("rgb(") && text.ends_with(")")) {
    std::array<int, 3> parts{};
    // Cuts the four characters of "rgb(" and the closing bracket, five in all.
    std::string_view rest = std::string_view(text).substr(4, text.size() - 5);
    for (int k = 0; k < 3; ++k) {
      const size_t comma = rest.find(',');
      // The first two numbers need a comma after them and the third must have none, so exactly
      // three are accepted.
      if ((k < 2) != (comma != std::string_view::npos)) return std::nullopt;
      std::string_view number = trimmed(rest.substr(0, comma));
      // With one to three digits std::stoi cannot fail or overflow; the largest value, 999, is
      // then cut to 255, which also keeps each part to two hex digits below.
      if (number.empty() || number.size() > 3 ||
          !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
      parts[size_t(k)] = std::min(255, std::stoi(std::string(number)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    // Seven characters and the terminator fill the buffer exactly.
    char buf[8];
    g_snprintf(buf, sizeof buf, "#%02x%02x%02x", parts[0], parts[1], parts[2]);
    return std::string(buf);
  }
  for (const auto& [name, hex] : kNamedColors)
    if (name == text) return std::string(hex);
  return std::nullopt;
}

// <font size>: 1 to 7, or relative to 3 with a sign; the sizes browsers give them, in points.
std::optional<double> fontSizeAttribute(std::string_view raw) {
  std::string_view text = trimmed(raw);
  if (text.empty()) return std::nullopt;
  const bool relative = text[0] == '+' || text[0] == '-';
  const bool negative = text[0] == '-';
  if (relative) text.remove_prefix(1);
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return std::nullopt;
  const int n = std::min(text[0] - '0', 7);  // one digit is all the scale has
  // "+2" gives 3 + 2 = 5 and so 18 points; "-4" gives -1, raised to 1 and so 7.5 points. The clamp
  // keeps the index below inside the table.
  const int level = std::clamp(relative ? (negative ? 3 - n : 3 + n) : n, 1, 7);
  constexpr double kPoints[] = {7.5, 9.75, 12, 13.5, 18, 24, 36};
  return kPoints[level - 1];
}

// The "color" declaration of a style attribute.
std::optional<std::string> cssColor(std::string_view style) {
  while (!style.empty()) {
    const size_t semicolon = style.find(';');
    std::string_view declaration = style.substr(0, semicolon);
    // The rest is taken before the checks, so a declaration without a colon is skipped and the
    // loop still moves forward.
    style = semicolon == std::string_view::npos ? std::string_view() : style.substr(semicolon + 1);
    const size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    // The whole name has to match, so "background-color" is passed over. The first "color" settles
    // the result, even when its value cannot be read.
    if (asciiLower(trimmed(declaration.substr(0, colon))) == "color") return parseColor(declaration.substr(colon + 1));
  }
  return std::nullopt;
}

// The link is kept as written when there is no base or when it cannot be resolved against it, so a
// link is not lost.
std::string resolvedLink(std::string_view href, const std::optional<std::string>& baseUrl) {
  std::string target(trimmed(href));
  if (!baseUrl) return target;
  GError* error = nullptr;
  std::unique_ptr<char, decltype(&g_free)> resolved(
      g_uri_resolve_relative(baseUrl->c_str(), target.c_str(), G_URI_FLAGS_NONE, &error), g_free);
  if (error) g_error_free(error);
  return resolved ? std::string(resolved.get()) : target;
}

struct Tag {
  std::string name;
  bool closing = false;
  std::vector<std::pair<std::string, std::string>> attributes;

  // parseTag stores keys in lower case, so the key asked for must be lower case too. With
  // duplicates the first one counts. The pointer is valid only as long as the tag.
  const std::string* attribute(std::string_view key) const {
    for (const auto& [k, v] : attributes)
      if (k == key) return &v;
    return nullptr;
  }
};

// Parses the tag that starts at text[i] == '<'; returns it with the index after its '>'.
std::optional<std::pair<Tag, size_t>> parseTag(std::string_view text, size_t i) {
  size_t p = i + 1;
  Tag tag;
  if (p < text.size() && text[p] == '/') {
    tag.closing = true;
    ++p;
  }
  // A letter has to follow "<" or "</", so "a < b" and "<3" remain text.
  if (p >= text.size() || !isAlpha(text[p])) return std::nullopt;
  const size_t nameStart = p;
  while (p < text.size() && isNameChar(text[p])) ++p;
  tag.name = asciiLower(text.substr(nameStart, p - nameStart));
  // Each pass skips blanks and slashes, then either ends at ">" or reads one attribute. Skipping
  // the slash makes "<br/>" the same as "<br>".
  while (p < text.size()) {
    while (p < text.size() && (isSpace(text[p]) || text[p] == '/')) ++p;
    if (p >= text.size()) break;
    if (text[p] == '>') return std::pair{std::move(tag), p + 1};
    const size_t keyStart = p;
    while (p < text.size() && !isSpace(text[p]) && text[p] != '=' && text[p] != '>' && text[p] != '/') ++p;
    std::string key = asciiLower(text.substr(keyStart, p - keyStart));
    while (p < text.size() && isSpace(text[p])) ++p;
    // An attribute without "=" keeps this empty value.
    std::string value;
    if (p < text.size() && text[p] == '=') {
      ++p;
      while (p < text.size() && isSpace(text[p])) ++p;
      if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
        // The value ends at the same kind of quote that opened it, so a ">" or the other quote
        // inside does not end it. Without a closing quote the whole tag is refused and its "<" is
        // shown as text.
        const size_t close = text.find(text[p], p + 1);
        if (close == std::string_view::npos) return std::nullopt;
        value = decodeEntities(text.substr(p + 1, close - p - 1));
        p = close + 1;
      } else {
        // An unquoted value runs to a blank or ">", so slashes in a path belong to it.
        const size_t valueStart = p;
        while (p < text.size() && !isSpace(text[p]) && text[p] != '>') ++p;
        value = decodeEntities(text.substr(valueStart, p - valueStart));
      }
    }
    tag.attributes.emplace_back(std::move(key), std::move(value));
  }
  // The input ended before a ">", so this is not a tag.
  return std::nullopt;
}

// Collects the runs while the input is read. The two white space flags live across calls, so
// spaces on both sides of a tag still merge: "a <b> b</b>" gives "a " and a bold "b".
class Renderer {
public:
  explicit Renderer(const std::optional<std::string>& baseUrl) : baseUrl_(baseUrl) {}

  void text(std::string_view raw) {
    std::string out;
    for (size_t i = 0; i < raw.size();) {
      const char c = raw[i];
      if (isSpace(c)) {
        // Runs of white space read as one space, and none at the start of a line.
        if (!atLineStart_ && !lastWasSpace_) out += ' ';
        // Set even when the space was not written, as at the start of a line, so the flag alone
        // does not prove that the result ends in a space.
        lastWasSpace_ = true;
        ++i;
        continue;
      }
      // Cleared before the entity is decoded, so an entity counts as visible text and a space
      // after it is kept.
      lastWasSpace_ = false;
      atLineStart_ = false;
      if (c == '&')
        if (auto next = decodeEntity(raw, i, out)) {
          i = *next;
          continue;
        }
      out += c;
      ++i;
    }
    append(out);
  }

  void lineBreak() {
    // Has to come before the flags change, because it relies on lastWasSpace_ from the line that
    // ends here.
    dropTrailingSpace();
    append("\n");
    atLineStart_ = true;
    lastWasSpace_ = false;
  }

  void open(const Tag& tag) {
    // Starts from a copy of the style in force, so nested tags add to the outer ones.
    TextStyle style = current();
    const std::string& n = tag.name;
    if (n == "b" || n == "strong") {
      style.bold = true;
    } else if (n == "i" || n == "em") {
      style.italic = true;
    } else if (n == "u") {
      style.underline = true;
    } else if (n == "s" || n == "strike") {
      style.strikethrough = true;
    } else if (n == "small") {
      // A size of 12 becomes 10, and nested tags shrink it again.
      style.size *= 5.0 / 6.0;
    } else if (n == "big") {
      style.size *= 1.2;
    } else if (n == "sub" || n == "sup") {
      // The baseline counts steps: "sup" inside "sup" gives 2, and "sub" inside "sup" returns to
      // 0, though the size shrinks both times.
      style.baseline += n == "sup" ? 1 : -1;
      style.size *= 5.0 / 6.0;
    } else if (n == "font") {
      if (const auto* color = tag.attribute("color"))
        if (auto parsed = parseColor(*color)) style.color = parsed;
      if (const auto* size = tag.attribute("size"))
        if (auto parsed = fontSizeAttribute(*size)) style.size = *parsed;
    } else if (n == "span") {
      if (const auto* css = tag.attribute("style"))
        if (auto parsed = cssColor(*css)) style.color = parsed;
    } else if (n == "a") {
      // A link without href still gets a frame, so that its closing tag finds its own opening and
      // not that of an outer link.
      if (const auto* href = tag.attribute("href")) style.link = resolvedLink(*href, baseUrl_);
    } else {
      return;  // unknown: dropped, its text kept
    }
    stack_.emplace_back(n, std::move(style));
  }

  void close(const Tag& tag) {
    // The search starts at the innermost frame, and the frames opened after the match go with it:
    // in "<b><i>x</b>y" the "y" is plain. A closing tag without a match is ignored.
    auto it = std::find_if(stack_.rbegin(), stack_.rend(), [&](const auto& frame) { return frame.first == tag.name; });
    // base() of a reverse iterator points one past its element, hence the step back.
    if (it != stack_.rend()) stack_.erase(std::prev(it.base()), stack_.end());
  }

  // Moves the result out, so it is called once, at the end.
  StyledText finish() {
    dropTrailingSpace();
    return std::move(result_);
  }

private:
  // The reference points into the stack or to the plain style and is good only until the stack
  // changes.
  const TextStyle& current() const { return stack_.empty() ? plainStyle_ : stack_.back().second; }

  void append(std::string_view text) {
    if (text.empty()) return;
    auto& runs = result_.runs;
    // Text in the same style as the last run joins it, so neighbouring runs differ in style.
    if (!runs.empty() && runs.back().style == current())
      runs.back().text += text;
    else
      runs.push_back({std::string(text), current()});
  }

  void dropTrailingSpace() {
    auto& runs = result_.runs;
    // back() on the text is valid because no empty run is stored: append skips empty text, and a
    // run emptied here is removed. The character is tested too, since the flag may stand for a
    // space that was not written.
    if (runs.empty() || !lastWasSpace_ || runs.back().text.back() != ' ') return;
    runs.back().text.pop_back();
    if (runs.back().text.empty()) runs.pop_back();
  }

  // A reference, so the base URL has to outlive the renderer.
  const std::optional<std::string>& baseUrl_;
  const TextStyle plainStyle_;
  std::vector<std::pair<std::string, TextStyle>> stack_;
  StyledText result_;
  // True at first, so white space at the very start is dropped.
  bool atLineStart_ = true;
  bool lastWasSpace_ = false;
};

// Whose content is not text to show.
bool isRawContentTag(std::string_view name) { return name == "script" || name == "style"; }

}  // namespace

// Line breaks are kept as "\n", since they are part of the run texts.
std::string StyledText::plain() const {
  std::string out;
  for (const auto& run : runs) out += run.text;
  return out;
}

StyledText renderHtml(std::string_view input, const std::optional<std::string>& baseUrl) {
  // The views below point into this repaired copy, while the renderer copies what it keeps, so the
  // result does not depend on it.
  const std::string html = validUtf8(input);
  const std::string_view text = html;
  Renderer renderer(baseUrl);
  size_t i = 0;
  while (i < text.size()) {
    const size_t lt = text.find('<', i);
    // Text up to the next "<" goes out in one piece; afterwards i stands on that "<".
    if (lt != i) {
      renderer.text(text.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i));
      if (lt == std::string_view::npos) break;
      i = lt;
    }
    // Tested before the general "<!" case, because a comment may contain ">" and ends only at
    // "-->". One that is not closed swallows the rest of the input.
    if (text.substr(i).starts_with("<!--")) {
      const size_t end = text.find("-->", i + 4);
      i = end == std::string_view::npos ? text.size() : end + 3;
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == '!' || text[i + 1] == '?')) {
      const size_t end = text.find('>', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
      continue;
    }
    auto parsed = parseTag(text, i);
    if (!parsed) {
      renderer.text("<");  // not a tag: a plain "<"
      ++i;
      continue;
    }
    auto& [tag, next] = *parsed;
    i = next;
    if (tag.closing) {
      renderer.close(tag);
    } else if (tag.name == "br") {
      renderer.lineBreak();
    } else if (isRawContentTag(tag.name)) {
      // The content is skipped without being parsed, since it may hold "<" and quotes of its own.
      // Each "</" is compared without regard to case, and one that does not fit is stepped over.
      const std::string closing = "</" + tag.name;
      size_t end = i;
      while ((end = text.find("</", end)) != std::string_view::npos &&
             asciiLower(text.substr(end, closing.size())) != closing)
        end += 2;
      // Without a closing tag the rest is dropped, and the text before it is still returned.
      if (end == std::string_view::npos) break;
      const size_t gt = text.find('>', end);
      i = gt == std::string_view::npos ? text.size() : gt + 1;
    } else {
      renderer.open(tag);
    }
  }
  return renderer.finish();
}

}  // namespace quillet
