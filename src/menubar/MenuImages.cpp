#include "menubar/MenuImages.h"

#include <fmt/format.h>

#include "core/Diagnostics.h"
#include "core/SystemLog.h"
#include "menubar/AppIcon.h"

namespace quillet {

std::optional<Image> MenuImages::image(std::string_view source, bool fromIcon, std::string_view usedFor) {
  auto image = fromIcon ? iconImageWithPath(source) : imageWithPathOrURL(source);
  if (image) return image;
  const std::string what =
      fmt::format("No {} for {} from \"{}\"", fromIcon ? "application icon" : "image", usedFor, source);
  if (logged_.insert(std::string(source)).second) log_.write(what);
  diagnostics_.report("missing-image", what);
  return std::nullopt;
}

}  // namespace quillet
