/*
 * Turns Markdown into roff in a single pass, line by line, with no syntax tree. `convert` feeds
 * lines to a `Converter`, whose state says which block is open; paragraph and list text is held
 * back until its block ends, while the other blocks are written as they come. Text that reaches
 * the output passes through `escaped`, then `textLine`, so content cannot turn into roff commands.
 * `manPage` cuts the lead at its include lines and converts each piece and each included page with
 * a converter of its own, so no open block carries over from one to the next.
 */
#include "manpage/ManPage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace quillet::manpage {
namespace {

bool isBlank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

// A blank line counts as indented by its whole length, so cutting that many characters off it
// stays in range.
size_t indentOf(std::string_view line) {
  const size_t first = line.find_first_not_of(' ');
  return first == std::string_view::npos ? line.size() : first;
}

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The next character of UTF-8 text at i, which moves past it; U+FFFD for a byte that starts none.
char32_t nextCharacter(std::string_view text, size_t& i) {
  // Needs i < text.size(). At least this byte is consumed on every path, so a caller's loop ends
  // even on malformed text.
  const auto lead = static_cast<unsigned char>(text[i++]);
  // The number of continuation bytes that must follow; 0 also marks a byte that cannot lead a
  // character, which the ASCII test below tells apart.
  const int length = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : 0;
  if (lead < 0x80) return lead;
  if (length == 0 || i + length > text.size()) return 0xFFFD;
  // Keeps the lead byte's payload bits. For E2 80 94 the length is 2, the mask 0x0F and the start
  // value 2; the two further bytes make it U+2014.
  char32_t c = lead & (0x3F >> length);
  for (int k = 0; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i]);
    // i stays on the offending byte, so the next call reads it as the start of a character of its
    // own.
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (next & 0x3F);
    ++i;
  }
  return c;
}

// Text with roff's escape character, the minus sign (a plain "-" may print as a hyphen that a
// reader cannot paste into a command) and every character outside ASCII escaped.
std::string escaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = nextCharacter(text, i);
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c < 0x80) {
      out += char(c);
    } else {
      char code[16];
      // roff wants at least four hex digits: é becomes \[u00E9]. The longest result has six
      // digits, ten characters in all, and fits the buffer.
      std::snprintf(code, sizeof code, "\\[u%04X]", unsigned(c));
      out += code;
    }
  }
  return out;
}

// Long code (a JSON request, a path, a call) may break after a comma or a slash and before a
// brace, where roff otherwise finds no place to break it.
std::string breakable(const std::string& roff) {
  // Expects text that is already escaped: the escapes made there hold no comma, slash or brace, so
  // no break point lands inside one, and escaping afterwards would spoil the "\:" added here.
  std::string out;
  for (char c : roff) {
    if (c == '{' && !out.empty()) out += "\\:";
    out += c;
    if (c == ',' || c == '/') out += "\\:";
  }
  return out;
}

// `code` and **bold** as bold, the rest escaped.
std::string inlineText(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const bool bold = text.substr(i, 2) == "**";
    const std::string_view mark = bold ? "**" : "`";
    // A lone "*" and a mark that is never closed both end up as npos and are printed literally.
    const size_t close = text[i] == '`' || bold ? text.find(mark, i + mark.size()) : std::string_view::npos;
    if (close == std::string_view::npos) {
      // Searching from i + 1 steps over the literal mark at i; otherwise the loop would stand
      // still on it.
      const size_t next = text.find_first_of("`*", i + 1);
      out += escaped(text.substr(i, next == std::string_view::npos ? next : next - i));
      i = next == std::string_view::npos ? text.size() : next;
      continue;
    }
    out += "\\fB" + breakable(escaped(text.substr(i + mark.size(), close - i - mark.size()))) + "\\fR";
    i = close + mark.size();
  }
  return out;
}

// A line of text that roff never reads as a request.
std::string textLine(const std::string& roff) {
  // "\&" prints nothing but takes the first column, so ".profile" comes out as text instead of an
  // unknown request.
  return !roff.empty() && (roff[0] == '.' || roff[0] == '\'') ? "\\&" + roff : roff;
}

// The cells of a table row; "\|" is a "|" inside a cell.
std::vector<std::string> cellsOf(std::string_view row) {
  std::vector<std::string> cells;
  std::string cell;
  row = trimmed(row);
  if (row.starts_with('|')) row.remove_prefix(1);
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      cells.emplace_back(trimmed(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  // The closing "|" of a row leaves nothing behind it and adds no cell, while a row without one
  // keeps its last cell. Empty cells in the middle are kept, so that indexes still match the
  // headers.
  if (!isBlank(cell)) cells.emplace_back(trimmed(cell));
  return cells;
}

// The dash is required: a row of empty cells such as "| | |" is data, not a rule.
bool isTableRule(std::string_view line) {
  return line.find_first_not_of("|-: ") == std::string_view::npos && line.find('-') != std::string_view::npos;
}

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Call `line` for each line in order, then `finish` once, which closes what is still open and
// moves the result out.
class Converter {
public:
  explicit Converter(bool dropFirstHeading) : dropHeading_(dropFirstHeading) {}

  void line(std::string_view line) {
    if (state_ == State::Fence) return fenceLine(line);
    // A paragraph's or list item's lines are converted together: a code span may go on to the next.
    const bool continues = (state_ == State::Paragraph || state_ == State::ListItem) && !isBlank(line) &&
                           !trimmed(line).starts_with("```") && !trimmed(line).starts_with('|') && !line.starts_with('#') &&
                           !startsListItem(line) && (state_ == State::Paragraph || indentOf(line) > 0);
    if (continues) {
      // text_ is empty here when a list item resumes after a fenced block inside it.
      text_ += (text_.empty() ? "" : "\n") + std::string(trimmed(line));
      return;
    }
    // Whatever this line starts, the text gathered before it must be written first to keep the
    // order.
    flushText();
    if (state_ == State::IndentedCode && (line.starts_with("    ") || isBlank(line)))
      return isBlank(line) ? endCode() : emit(textLine(escaped(line.substr(4))));
    if (state_ == State::IndentedCode) endCode();
    const std::string_view text = trimmed(line);
    if (text.starts_with("```")) return startFence(indentOf(line));
    if (text.empty()) {
      state_ = State::None;
      return;
    }
    if (line.starts_with('#')) return heading(line);
    if (text.starts_with('|')) return tableLine(text);
    if (startsListItem(line)) {
      emit(".IP \\(bu 2");
      text_ = std::string(text.substr(2));
      state_ = State::ListItem;
      return;
    }
    // Only where no block is open, as after a blank line or a heading; directly below a paragraph,
    // indented text continues that paragraph.
    if (state_ == State::None && line.starts_with("    ")) {
      emit(".PP");
      emit(".RS 4");
      emit(".nf");
      state_ = State::IndentedCode;
      return emit(textLine(escaped(line.substr(4))));
    }
    emit(".PP");
    state_ = State::Paragraph;
    text_ = std::string(text);
  }

  std::string finish() {
    flushText();
    if (state_ == State::Fence || state_ == State::IndentedCode) endCode();
    return std::move(out_);
  }

private:
  enum class State { None, Paragraph, ListItem, Table, Fence, IndentedCode };

  void emit(const std::string& line) { out_ += line + "\n"; }

  static bool startsListItem(std::string_view line) {
    const std::string_view text = trimmed(line);
    return indentOf(line) < 4 && (text.starts_with("- ") || text.starts_with("* "));
  }

  // The paragraph or list item gathered so far.
  void flushText() {
    if (text_.empty()) return;
    const std::string roff = inlineText(text_);
    text_.clear();
    // The text is split only after inline conversion, so a code span may cross lines, yet each
    // output line needs its own guard against a leading dot or quote.
    size_t start = 0;
    while (start <= roff.size()) {
      const size_t end = std::min(roff.find('\n', start), roff.size());
      emit(textLine(roff.substr(start, end - start)));
      start = end + 1;
    }
  }

  void heading(std::string_view line) {
    const size_t level = line.find_first_not_of('#');
    const std::string_view title = trimmed(line.substr(level));
    state_ = State::None;
    // Only the first heading is dropped, whatever its level; the exchange disarms the flag for
    // those that follow.
    if (std::exchange(dropHeading_, false)) return;
    emit(level == 1 ? ".SH" : ".SS");
    // Capitals come before escaping, since "\e" or "\[u00E9]" in capitals would be different
    // escapes.
    emit(textLine(inlineText(level == 1 ? upperCase(title) : std::string(title))));
  }

  void tableLine(std::string_view row) {
    // The first row after another kind of block holds the headers and prints nothing itself.
    if (state_ != State::Table) {
      headers_ = cellsOf(row);
      state_ = State::Table;
      return;
    }
    if (isTableRule(row)) return;
    const auto cells = cellsOf(row);
    if (cells.empty()) return;
    // With the headers Option, Default, Meaning, the row "| -n | 5 | Count |" gives the tag "-n"
    // and the lines "Default: 5" and "Meaning: Count".
    emit(".TP");
    emit(textLine(inlineText(cells[0])));
    bool first = true;
    for (size_t i = 1; i < cells.size(); ++i) {
      if (cells[i].empty()) continue;
      if (!first) emit(".br");
      first = false;
      // A table of two columns needs no header to say what its second one is.
      const std::string label = cells.size() > 2 && i < headers_.size() && !headers_[i].empty() ? headers_[i] + ": " : "";
      emit(textLine(inlineText(label + cells[i])));
    }
  }

  void startFence(size_t indent) {
    // Inside a list item the block stays indented with it.
    emit(state_ == State::ListItem && indent > 0 ? ".sp" : ".PP");
    emit(".RS 4");
    emit(".nf");
    fenceIndent_ = indent;
    // Must be read before state_ changes to Fence, which forgets the list item around the block.
    resumeList_ = state_ == State::ListItem && indent > 0;
    state_ = State::Fence;
  }

  void fenceLine(std::string_view line) {
    if (trimmed(line).starts_with("```")) {
      endCode();
      // After `endCode`, which resets the state to None; indented lines that follow then still
      // belong to the item.
      if (resumeList_) state_ = State::ListItem;
      return;
    }
    // Removes no more than the fence's own indent: with a fence at 2, a line indented by 6 keeps
    // 4, and one indented by 1 loses just that.
    emit(textLine(escaped(line.substr(std::min(fenceIndent_, indentOf(line))))));
  }

  // Undoes the ".nf" and ".RS 4" that opened the block, in reverse order; a missing ".RE" would
  // leave the rest of the page indented.
  void endCode() {
    emit(".fi");
    emit(".RE");
    state_ = State::None;
  }

  std::string out_;
  std::string text_;
  State state_ = State::None;
  bool dropHeading_;
  std::vector<std::string> headers_;
  size_t fenceIndent_ = 0;
  bool resumeList_ = false;
};

std::string convert(std::string_view markdown, bool dropFirstHeading) {
  Converter converter(dropFirstHeading);
  size_t start = 0;
  while (start < markdown.size()) {
    size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    converter.line(markdown.substr(start, end - start));
    start = end + 1;
  }
  return converter.finish();
}

constexpr std::string_view kIncludeStart = "<!-- include ";
constexpr std::string_view kIncludeEnd = " -->";

}  // namespace

std::string roffFromMarkdown(std::string_view markdown) { return convert(markdown, false); }

std::optional<std::string> manPage(const ManPageHead& head, std::string_view lead, const PageSource& pages,
                                   std::string* missing) {
  std::string out = ".\\\" Made from the reference pages of docs/ at build time.\n";
  out += ".TH \"" + upperCase(head.name) + "\" \"" + head.section + "\" \"\" \"" + head.footer + "\" \"\"\n";
  // Paths and names in the text are not to be broken or stretched.
  out += ".nh\n.ad l\n";
  // Lines of the lead since the last include, not yet converted.
  std::string chunk;
  bool afterHeading = false;
  size_t start = 0;
  while (start < lead.size()) {
    size_t end = lead.find('\n', start);
    if (end == std::string_view::npos) end = lead.size();
    const std::string_view line = lead.substr(start, end - start);
    start = end + 1;
    const std::string_view text = trimmed(line);
    if (text.starts_with(kIncludeStart) && text.ends_with(kIncludeEnd)) {
      const std::string_view name =
          text.substr(kIncludeStart.size(), text.size() - kIncludeStart.size() - kIncludeEnd.size());
      auto page = pages(name);
      if (!page) {
        if (missing) *missing = std::string(name);
        // The whole page is given up, including what was already converted.
        return std::nullopt;
      }
      out += convert(chunk, false) + convert(*page, afterHeading);
      chunk.clear();
      // A second include straight after this one keeps its own heading.
      afterHeading = false;
      continue;
    }
    // Blank lines leave the flag alone, so a heading, an empty line and then an include still
    // count as adjacent.
    if (!text.empty()) afterHeading = line.starts_with('#');
    chunk += std::string(line) + "\n";
  }
  return out + convert(chunk, false);
}

}  // namespace quillet::manpage
