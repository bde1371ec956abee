// The regular-expression commands: re {word, text, pattern, [v]} and regex {word, pattern, text,
// [v]}, the same operations with the text and the pattern in the other order.

#include "core/CommandRegistry.h"
#include "library/Regex.h"

namespace quillet {
namespace {

template <class T, class Make>
ScriptValue orMissing(std::optional<T> result, Make make) {
  return result ? make(std::move(*result)) : ScriptValue::missing();
}

// Capture group n of a match, or the missing value when the group is not in the match.
ScriptValue capture(const RegexCaptures& match, std::optional<int32_t> n) {
  if (!n || *n < 0 || size_t(*n) >= match.size() || !match[size_t(*n)]) return ScriptValue::missing();
  return ScriptValue(*match[size_t(*n)]);
}

// v a list: each item's capture; otherwise capture v, the empty text meaning the first group.
ScriptValue captures(Regex& regex, const std::string& text, const ScriptValue* v) {
  auto match = regex.firstMatch(text);
  if (!match) return ScriptValue::missing();
  if (v && v->isList()) {
    ScriptList list;
    for (const auto& item : v->list()) list.push_back(capture(*match, readInteger(item)));
    return ScriptValue(std::move(list));
  }
  if (!v || (v->isText() && v->text().empty())) return capture(*match, 1);
  return capture(*match, readInteger(*v));
}

ScriptValue isMatched(Regex& regex, const std::string& text, const ScriptList&) {
  return orMissing(regex.isMatched(text), [](bool found) { return ScriptValue::integer(found ? 1 : 0); });
}
ScriptValue allMatches(Regex& regex, const std::string& text, const ScriptList&) {
  return orMissing(regex.allMatches(text), textList);
}
ScriptValue firstCaptures(Regex& regex, const std::string& text, const ScriptList& items) {
  return captures(regex, text, args::at(items, 3));
}
ScriptValue split(Regex& regex, const std::string& text, const ScriptList&) {
  return orMissing(regex.split(text), textList);
}
ScriptValue replaceAll(Regex& regex, const std::string& text, const ScriptList& items) {
  return orMissing(regex.replaceAll(text, args::text(items, 3)),
                   [](std::string replaced) { return ScriptValue(std::move(replaced)); });
}

// Each operation by its short word and by its classic one; v is the command's fourth item.
constexpr WordRow<ScriptValue (*)(Regex&, const std::string& text, const ScriptList& items)> kRegexOperations[] = {
    {"ismatched", isMatched},      {"ismatchedbyregex", isMatched},
    {"matchedlist", allMatches},   {"componentsmatchedbyregex", allMatches},
    {"capture", firstCaptures},    {"stringbymatching", firstCaptures},
    {"split", split},              {"componentsseparatedbyregex", split},
    {"replace", replaceAll},       {"stringbyreplacingoccurrencesofregex", replaceAll},
};

CommandReply runRegex(const CommandInput& in, size_t textItem, size_t patternItem) {
  if (in.list.size() < 3) return std::nullopt;
  const auto* operation = rowForWord(kRegexOperations, args::word(in.list, 0));
  const std::string text = args::text(in.list, textItem);
  auto regex = Regex::compile(args::text(in.list, patternItem));
  if (!regex || !operation) return ScriptValue::missing();
  return operation->run(*regex, text, in.list);
}

CommandReply re(const CommandInput& in) { return runRegex(in, 1, 2); }
CommandReply regex(const CommandInput& in) { return runRegex(in, 2, 1); }

constexpr PlainCommandRow kRegexCommandRows[] = {
    {FourCharCode("Text"), FourCharCode("Regx"), "regex", ParameterReading::List, regex},
    {FourCharCode("Text"), FourCharCode("RE__"), "re", ParameterReading::List, re},
};

}  // namespace

std::span<const PlainCommandRow> regexCommands() { return kRegexCommandRows; }

}  // namespace quillet
