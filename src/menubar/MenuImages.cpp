#include "menubar/MenuImages.h"

#include <fmt/format.h>

#include "core/Diagnostics.h"
#include "library/SystemLog.h"
#include "menubar/AppIcon.h"

namespace quillet {
namespace {

constexpr size_t kMaxLoggedSources = 1000;

}  // namespace

std::optional<Image> MenuImages::image(std::string_view source, bool fromIcon, std::string_view usedFor) {
  auto image = fromIcon ? iconImageWithPath(source) : imageWithPathOrURL(source);
  if (image) return image;
  const std::string what =
      fmt::format("No {} for {} from \"{}\"", fromIcon ? "application icon" : "image", usedFor, source);
  // Once per source; a script that names ever new ones starts the list again now and then.
  if (logged_.size() >= kMaxLoggedSources) logged_.clear();
  if (logged_.insert(std::string(source)).second) log_.write(what);
  diagnostics_.report("missing-image", what);
  return std::nullopt;
}

}  // namespace quillet
