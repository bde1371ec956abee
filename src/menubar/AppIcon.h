#pragma once
// Applications' icons, found through their desktop entries and the icon theme.

#include <optional>
#include <string_view>

#include "model/Image.h"

namespace quillet {

// The icon of the application named by text (a desktop-file id or the application's name, in any
// letter case, or the path of a desktop entry), 32 x 32 points. Nothing when none is found.
std::optional<Image> iconImageWithPath(std::string_view text);

}  // namespace quillet
