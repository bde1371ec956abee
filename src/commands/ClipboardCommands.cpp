// The desktop's selections as text for the script: the CLIPBOARD (copy and paste) and the
// primary selection (the text selected last, pasted with the middle button).

#include "core/CommandRegistry.h"
#include "platform/Pasteboard.h"

namespace quillet {
namespace {

using platform::Pasteboard, platform::Selection;

// The parameter's text form goes on the selection; no reply.
template <Selection selection>
CommandReply setSelectionText(Pasteboard& pasteboard, const CommandInput& in) {
  if (in.text) pasteboard.setText(selection, *in.text);
  return std::nullopt;
}

// The selection's text; the missing value when it holds none.
template <Selection selection>
CommandReply getSelectionText(Pasteboard& pasteboard, const CommandInput&) {
  const auto text = pasteboard.text(selection);
  return text ? ScriptValue(*text) : ScriptValue::missing();
}

using enum ParameterReading;
const CommandRowFor<Pasteboard> kClipboardCommands[] = {
    {FourCharCode("Clip"), FourCharCode("SetV"), "setClipboardText", Text, setSelectionText<Selection::Clipboard>},
    {FourCharCode("Clip"), FourCharCode("GetV"), "getClipboardText", Value, getSelectionText<Selection::Clipboard>},
    {FourCharCode("Clip"), FourCharCode("SetP"), "setPrimarySelectionText", Text, setSelectionText<Selection::Primary>},
    {FourCharCode("Clip"), FourCharCode("GetP"), "getPrimarySelectionText", Value, getSelectionText<Selection::Primary>},
};

}  // namespace

std::span<const CommandRowFor<Pasteboard>> clipboardCommands() { return kClipboardCommands; }

}  // namespace quillet
