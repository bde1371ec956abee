// Commands that type keys and use the mouse. None answers: the reply stays empty, whatever
// happened, and a parameter that cannot be read does nothing.

#include "accessibility/InputSynthesisCommands.h"

#include "accessibility/InputSynthesizer.h"
#include "library/Text.h"

namespace quillet {
namespace {

// Numbers of a position or a press time are single precision; text is read as the number at
// its start.
double singleOf(const ScriptValue* value, double absent) {
  if (!value) return absent;
  return double(float(readReal(*value).value_or(0)));
}

CommandReply postKeyEvent(InputSynthesizer& synthesizer, const CommandInput& in) {
  if (const ScriptRecord* record = in.value ? recordOf(*in.value) : nullptr) synthesizer.postKeyEvent(*record);
  return std::nullopt;
}

// A text, or a record with "text" and "app" (keys compared in lower case).
CommandReply typeText(InputSynthesizer& synthesizer, const CommandInput& in) {
  if (!in.value) return std::nullopt;
  if (const ScriptRecord* record = recordOf(*in.value)) {
    const ScriptRecord lowered = lowercaseKeyDictionary(*record);
    const ScriptValue* text = findKey(lowered, "text");
    if (const auto typed = text ? textualForm(*text) : std::nullopt) synthesizer.typeText(*typed, lowered);
  } else if (const auto typed = textualForm(*in.value)) {
    synthesizer.typeText(*typed, {});
  }
  return std::nullopt;
}

// {x, y}: anything but two items does nothing.
CommandReply moveMouse(InputSynthesizer& synthesizer, const CommandInput& in) {
  if (in.list.size() == 2) synthesizer.moveMouse({singleOf(&in.list[0], 0), singleOf(&in.list[1], 0)});
  return std::nullopt;
}

// Keys compared in lower case: "button", "x", "y", "clickcount" (1), "presssec" (0.1),
// "modifierkeys" (read in lower case).
CommandReply mouseClick(InputSynthesizer& synthesizer, const CommandInput& in) {
  const ScriptRecord* given = in.value ? recordOf(*in.value) : nullptr;
  if (!given) return std::nullopt;
  const ScriptRecord record = lowercaseKeyDictionary(*given);
  const auto textOf = [&](std::string_view key, std::string_view absent) {
    const ScriptValue* value = findKey(record, key);
    return value ? args::text(ScriptList{*value}, 0) : std::string(absent);
  };
  const ScriptValue* count = findKey(record, "clickcount");
  synthesizer.mouseClick(mouseButtonNamed(textOf("button", "left")),
                         {singleOf(findKey(record, "x"), 0), singleOf(findKey(record, "y"), 0)},
                         count ? readInteger(*count).value_or(0) : 1, modifierFlagsInText(lowercased(textOf("modifierkeys", ""))),
                         singleOf(findKey(record, "presssec"), 0.1));
  return std::nullopt;
}

using enum ParameterReading;
const CommandRowFor<InputSynthesizer> kInputSynthesisCommands[] = {
    {FourCharCode("Post"), FourCharCode("KeyE"), "postKeyEvent", Value, postKeyEvent},
    {FourCharCode("Post"), FourCharCode("Move"), "moveMouse", List, moveMouse},
    {FourCharCode("Post"), FourCharCode("Clck"), "mouseClick", Value, mouseClick},
    {FourCharCode("Post"), FourCharCode("Type"), "typeText", Value, typeText},
};

}  // namespace

std::span<const CommandRowFor<InputSynthesizer>> inputSynthesisCommands() { return kInputSynthesisCommands; }

}  // namespace quillet
