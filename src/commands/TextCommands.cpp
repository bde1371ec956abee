// The text commands: case conversion and formatted numbers (textUtil), URL and HTML text
// (textURL).

#include "core/CommandRegistry.h"
#include "library/Text.h"
#include "library/TextEncoding.h"
#include "library/TextFormat.h"
#include "library/URLText.h"

namespace quillet {
namespace {

ScriptValue textOrMissing(std::optional<std::string> text) {
  return text ? ScriptValue(std::move(*text)) : ScriptValue::missing();
}

// {operation word, text, [v]}
CommandReply textUtil(const CommandInput& in) {
  if (in.list.size() < 2) return std::nullopt;
  const std::string word = args::word(in.list, 0);
  const std::string text = args::text(in.list, 1);
  const ScriptValue* v = args::at(in.list, 2);
  if (word == "lowercasestring") return ScriptValue(lowercased(text));
  if (word == "uppercasestring") return ScriptValue(uppercased(text));
  if (word == "capitalizedstring") return ScriptValue(capitalizedString(text));
  if (word == "printfint") return textOrMissing(stringWithIntegerFormat(text, v ? readInteger(*v).value_or(0) : 0));
  if (word == "printffloat" || word == "printfdouble")
    return textOrMissing(stringWithRealFormat(text, v ? readReal(*v).value_or(0) : 0));
  return ScriptValue::missing();
}

// The URL record as scripts get it: the query record under "queryRecord" and the text as passed
// under "URL".
ScriptValue urlRecord(const std::string& text) {
  auto record = parseURLToDictionary(text);
  if (!record) return ScriptValue::missing();
  auto query = record->extract(RecordKey(std::string("queryComponents")));
  setObjectOrNull(*record, std::string("queryRecord"), query ? std::optional(std::move(query.mapped())) : std::nullopt);
  setObjectOrNull(*record, std::string("URL"), ScriptValue(text));
  return ScriptValue(std::move(*record));
}

// {operation word, text, [encoding name]}
CommandReply textURL(const CommandInput& in) {
  if (in.list.size() < 2) return std::nullopt;
  const std::string word = args::word(in.list, 0);
  const std::string text = args::text(in.list, 1);
  const std::string encoding = args::text(in.list, 2);
  if (word == "encodeuricomponent")
    return textOrMissing(encoding.empty() ? encodeURIComponent(text) : encodeURIComponentWithEncodingName(text, encoding));
  if (word == "decodeuricomponent")
    return textOrMissing(encoding.empty() ? decodeURIComponent(text) : decodeURIComponentWithEncodingName(text, encoding));
  if (word == "parseurl") return urlRecord(text);
  if (word == "htmlspecialchars") return ScriptValue(htmlSpecialchars(text));
  if (word == "decodehtmlspecialchars") return ScriptValue(decodeHtmlSpecialchars(text));
  return ScriptValue::missing();
}

constexpr PlainCommandRow kTextCommandRows[] = {
    {FourCharCode("Text"), FourCharCode("Util"), "textUtil", ParameterReading::List, textUtil},
    {FourCharCode("Text"), FourCharCode("URL_"), "textURL", ParameterReading::List, textURL},
};

}  // namespace

std::span<const PlainCommandRow> textCommands() { return kTextCommandRows; }

}  // namespace quillet
