#pragma once
// Everything a status item shows, as the status item and the backends keep it.

#include <memory>
#include <optional>
#include <string>

#include "model/HtmlText.h"
#include "model/Image.h"
#include "model/Menu.h"
#include "platform/StatusBar.h"

namespace quillet::platform {

// Everything the item shows. Title and styled title are one: setting either replaces the other.
struct StatusItemLook {
  double length = kVariableStatusItemLength;
  std::string title;
  std::optional<StyledText> styledTitle;
  std::string toolTip;
  std::optional<quillet::Image> image;
  std::optional<quillet::Image> alternateImage;  // shown while the item is highlighted
  std::shared_ptr<quillet::Menu> menu;
};

}  // namespace quillet::platform
