#pragma once
// The desktop's selections: the CLIPBOARD, where the applet places text for other programs to
// paste, and PRIMARY, the text the user has selected last.

#include <optional>
#include <string>

namespace quillet::platform {

class Pasteboard {
public:
  virtual ~Pasteboard() = default;
  // Places text on the CLIPBOARD; other programs paste it until one of them takes the CLIPBOARD.
  virtual void setClipboardText(const std::string& text) = 0;
  // The text selected now (PRIMARY); nothing when none is, or its owner does not answer with text.
  virtual std::optional<std::string> primaryText() = 0;
};

}  // namespace quillet::platform
