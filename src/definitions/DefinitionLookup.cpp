#include "definitions/DefinitionLookup.h"

#include <unicode/ubrk.h>

#include <memory>
#include <vector>

#include "definitions/DictClient.h"
#include "library/Utf16.h"

namespace quillet {

namespace {

struct Segment {
  int32_t start;
  int32_t end;
  bool word;  // letters or numbers, not spaces or punctuation
};

struct BreakIteratorClose {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

std::vector<Segment> segmentsOf(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, BreakIteratorClose> words(
      ubrk_open(UBRK_WORD, "", text.data(), int32_t(text.size()), &status));
  std::vector<Segment> segments;
  if (U_FAILURE(status)) return segments;
  int32_t start = ubrk_first(words.get());
  for (int32_t end = ubrk_next(words.get()); end != UBRK_DONE; start = end, end = ubrk_next(words.get()))
    segments.push_back({start, end, ubrk_getRuleStatus(words.get()) >= UBRK_WORD_NONE_LIMIT});
  return segments;
}

// What may stand between two words of one term: a few spaces or hyphens, no line break.
bool joinsWords(std::u16string_view gap) {
  if (gap.empty() || gap.size() > 3) return false;
  for (char16_t c : gap)
    if (c != u' ' && c != u'\t' && c != u'-') return false;
  return true;
}

// The text as a dictionary headword: each run of white space one space.
std::string headword(std::u16string_view text) {
  std::u16string collapsed;
  for (char16_t c : text) {
    const bool space = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
    if (!space) collapsed += c;
    else if (!collapsed.empty() && collapsed.back() != u' ') collapsed += u' ';
  }
  if (!collapsed.empty() && collapsed.back() == u' ') collapsed.pop_back();
  return utf8FromUtf16(collapsed);
}

}  // namespace

std::optional<TermRange> findTermRange(std::string_view text, int64_t offset,
                                       const std::function<bool(const std::string&)>& knows) {
  const auto utf16 = utf16FromUtf8(text);
  if (!utf16 || offset < 0 || offset >= int64_t(utf16->size())) return std::nullopt;
  const auto segments = segmentsOf(*utf16);
  std::vector<Segment> words;
  size_t at = SIZE_MAX;  // index in words of the word covering offset
  for (size_t i = 0; i < segments.size(); ++i) {
    if (!segments[i].word) continue;
    // Two words are neighbours when only a joining gap stands between them.
    if (!words.empty()) {
      const auto gap = std::u16string_view(*utf16).substr(words.back().end, segments[i].start - words.back().end);
      if (!joinsWords(gap)) {
        if (at != SIZE_MAX) break;
        words.clear();
      }
    }
    if (segments[i].start <= offset && offset < segments[i].end) at = words.size();
    words.push_back(segments[i]);
    if (at == SIZE_MAX && segments[i].start > offset) return std::nullopt;
  }
  if (at == SIZE_MAX) return std::nullopt;
  const auto rangeOf = [&](size_t first, size_t last) {
    const int32_t start = words[first].start;
    const int32_t length = words[last].end - start;
    return TermRange{start, length, utf8FromUtf16(std::u16string_view(*utf16).substr(start, length))};
  };
  // The longest run first; of runs as long, the one that starts earliest.
  for (size_t count = std::min(kMaxTermWords, words.size()); count >= 2; --count) {
    for (size_t first = at >= count - 1 ? at - (count - 1) : 0; first <= at && first + count <= words.size(); ++first) {
      const size_t last = first + count - 1;
      const auto span = std::u16string_view(*utf16).substr(words[first].start, words[last].end - words[first].start);
      if (knows(headword(span))) return rangeOf(first, last);
    }
  }
  return rangeOf(at, at);
}

DefinitionLookup::DefinitionLookup(platform::DictionaryPanel* panel, uint16_t port) : panel_(panel), port_(port) {}

std::optional<TermRange> DefinitionLookup::termRange(std::string_view text, int64_t offset) {
  // One connection for all the candidates, opened only when a word has neighbours to try.
  std::unique_ptr<DictSession> session;
  return findTermRange(text, offset, [&](const std::string& candidate) {
    if (!session) session = std::make_unique<DictSession>(port_);
    return session->knows(candidate);
  });
}

std::optional<std::string> DefinitionLookup::definition(const std::string& term,
                                                        const std::optional<std::string>& dictionary) {
  const auto asHeadword = utf16FromUtf8(term);
  if (!asHeadword) return std::nullopt;
  DictSession session(port_);
  std::string database = "!";
  if (dictionary) {
    for (const auto& known : session.databases().value_or(std::vector<DictDatabase>{}))
      if (known.shortName == *dictionary || known.fullName == *dictionary) {
        database = known.shortName;
        break;
      }
  }
  return session.define(headword(*asHeadword), database);
}

void DefinitionLookup::showPanel(const std::string& term, int x, int y) {
  panel_->show({term, definition(term, std::nullopt), x, y});
}

}  // namespace quillet
