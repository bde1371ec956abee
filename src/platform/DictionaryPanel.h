#pragma once
// The small window that shows a term's definition next to the text it was found in.

#include <optional>
#include <string>

namespace quillet::platform {

struct DictionaryPanelContent {
  std::string term;                       // the looked-up text, shown as the window's heading
  std::optional<std::string> definition;  // nothing: the dictionary has none
  int x = 0;                              // the text's origin on screen, global pixels
  int y = 0;
  friend bool operator==(const DictionaryPanelContent&, const DictionaryPanelContent&) = default;
};

class DictionaryPanel {
public:
  virtual ~DictionaryPanel() = default;
  // Shows the window, replacing one shown before; it stays until the user dismisses it.
  virtual void show(const DictionaryPanelContent& content) = 0;
};

}  // namespace quillet::platform
