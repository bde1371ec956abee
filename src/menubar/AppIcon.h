#pragma once
// An application's icon as an image of 32 x 32 points, read from the file that
// library/ApplicationIconPath.h finds through its desktop entry and the icon theme.

#include <optional>
#include <string_view>

#include "model/Image.h"

namespace quillet {

// The icon of the application named by text (a desktop-file id or the application's name, in any
// letter case, or the path of a desktop entry), 32 x 32 points. Nothing when none is found.
std::optional<Image> iconImageWithPath(std::string_view text);

}  // namespace quillet
