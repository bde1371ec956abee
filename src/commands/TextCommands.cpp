// The text commands: case conversion and formatted numbers (textUtil), URL and HTML text
// (textURL).

#include "core/CommandRegistry.h"
#include "library/Text.h"
#include "library/TextEncoding.h"
#include "library/TextFormat.h"
#include "library/URLText.h"

namespace quillet {
namespace {

// An empty optional becomes the missing value, which is still a reply. The commands return
// std::nullopt themselves when their list is too short.
ScriptValue textOrMissing(std::optional<std::string> text) {
  return text ? ScriptValue(std::move(*text)) : ScriptValue::missing();
}

ScriptValue realFormatted(const std::string& text, const ScriptValue* v) {
  return textOrMissing(stringWithRealFormat(text, v ? readReal(*v).value_or(0) : 0));
}

// textUtil's operations, of the text and v.
constexpr WordRow<ScriptValue (*)(const std::string& text, const ScriptValue* v)> kTextUtilOperations[] = {
    {"lowercasestring", [](const std::string& text, const ScriptValue*) { return ScriptValue(lowercased(text)); }},
    {"uppercasestring", [](const std::string& text, const ScriptValue*) { return ScriptValue(uppercased(text)); }},
    {"capitalizedstring",
     [](const std::string& text, const ScriptValue*) { return ScriptValue(capitalizedString(text)); }},
    {"printfint",
     [](const std::string& text, const ScriptValue* v) {
       return textOrMissing(stringWithIntegerFormat(text, v ? readInteger(*v).value_or(0) : 0));
     }},
    {"printffloat", realFormatted},
    {"printfdouble", realFormatted},
};

// {operation word, text, [v]}
CommandReply textUtil(const CommandInput& in) {
  if (in.list.size() < 2) return std::nullopt;
  const auto* operation = rowForWord(kTextUtilOperations, args::word(in.list, 0));
  return operation ? operation->run(args::text(in.list, 1), args::at(in.list, 2)) : ScriptValue::missing();
}

// The URL record as scripts get it: the query record under "queryRecord" and the text as passed
// under "URL".
ScriptValue urlRecord(const std::string& text) {
  // Text that does not parse gives the missing value instead of a record with empty fields.
  auto record = parseURLToDictionary(text);
  if (!record) return ScriptValue::missing();
  // extract takes the entry out of the record, so the query ends up under "queryRecord" alone and
  // its value can be moved instead of copied.
  auto query = record->extract(RecordKey(std::string("queryComponents")));
  setObjectOrNull(*record, std::string("queryRecord"), query ? std::optional(std::move(query.mapped())) : std::nullopt);
  setObjectOrNull(*record, std::string("URL"), ScriptValue(text));
  return ScriptValue(std::move(*record));
}

// textURL's operations, of the text and the encoding's name ("" for UTF-8).
constexpr WordRow<ScriptValue (*)(const std::string& text, const std::string& encoding)> kTextURLOperations[] = {
    {"encodeuricomponent",
     [](const std::string& text, const std::string& encoding) {
       return textOrMissing(encoding.empty() ? encodeURIComponent(text)
                                             : encodeURIComponentWithEncodingName(text, encoding));
     }},
    {"decodeuricomponent",
     [](const std::string& text, const std::string& encoding) {
       return textOrMissing(encoding.empty() ? decodeURIComponent(text)
                                             : decodeURIComponentWithEncodingName(text, encoding));
     }},
    {"parseurl", [](const std::string& text, const std::string&) { return urlRecord(text); }},
    {"htmlspecialchars",
     [](const std::string& text, const std::string&) { return ScriptValue(htmlSpecialchars(text)); }},
    {"decodehtmlspecialchars",
     [](const std::string& text, const std::string&) { return ScriptValue(decodeHtmlSpecialchars(text)); }},
};

// {operation word, text, [encoding name]}
CommandReply textURL(const CommandInput& in) {
  if (in.list.size() < 2) return std::nullopt;
  const auto* operation = rowForWord(kTextURLOperations, args::word(in.list, 0));
  return operation ? operation->run(args::text(in.list, 1), args::text(in.list, 2)) : ScriptValue::missing();
}

// The span that textCommands returns points into this static table, so it stays valid for as long
// as the program runs.
constexpr PlainCommandRow kTextCommandRows[] = {
    {FourCharCode("Text"), FourCharCode("Util"), "textUtil", ParameterReading::List, textUtil},
    {FourCharCode("Text"), FourCharCode("URL_"), "textURL", ParameterReading::List, textURL},
};

}  // namespace

std::span<const PlainCommandRow> textCommands() { return kTextCommandRows; }

}  // namespace quillet
