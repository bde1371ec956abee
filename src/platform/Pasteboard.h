#pragma once
// The desktop's selections as text: the CLIPBOARD, what the user copies and pastes with the
// keyboard, and PRIMARY, the text selected last (pasted with the middle button).

#include <optional>
#include <string>

namespace quillet::platform {

enum class Selection { Clipboard, Primary };

class Pasteboard {
public:
  virtual ~Pasteboard() = default;
  // Places text on the selection; other programs paste it until one of them takes it over.
  virtual void setText(Selection selection, const std::string& text) = 0;
  // The selection's text now; nothing when there is none, or its owner does not answer with text.
  virtual std::optional<std::string> text(Selection selection) = 0;
};

}  // namespace quillet::platform
