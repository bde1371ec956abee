#include "menubar/AppIcon.h"

#include <algorithm>

#include "library/ApplicationIconPath.h"
#include "library/XdgData.h"

namespace quillet {
namespace {

// Icons are shown at the size of a file icon.
constexpr double kIconPoints = 32;

}  // namespace

std::optional<Image> iconImageWithPath(std::string_view text) {
  const std::string name = expandHomePrefix(text);
  if (name.empty()) return std::nullopt;
  auto path = applicationIconPath(name);
  if (!path) return std::nullopt;
  auto image = imageWithPathOrURL(*path);
  if (!image) return std::nullopt;
  // Fit the icon into the square of a file icon, small ones growing to it.
  const double scale = kIconPoints / std::max(image->width, image->height);
  image->width *= scale;
  image->height *= scale;
  return image;
}

}  // namespace quillet
