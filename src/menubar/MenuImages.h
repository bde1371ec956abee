#pragma once
// The images that menu items and the status item show, read from the paths, URLs and
// application icons the script names. A source that gives no image (a missing file, a file that
// is not an image, a download that fails) leaves the item without one, is logged once per source
// and is reported to `--diagnose` as a "missing-image".

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "model/Image.h"

namespace quillet {

class Diagnostics;
class SystemLog;

class MenuImages {
public:
  MenuImages(SystemLog& log, Diagnostics& diagnostics) : log_(log), diagnostics_(diagnostics) {}

  // An image file or URL; with fromIcon, the icon of the application or file at the path.
  std::optional<Image> image(std::string_view source, bool fromIcon, std::string_view usedFor);

private:
  SystemLog& log_;
  Diagnostics& diagnostics_;
  std::set<std::string, std::less<>> logged_;
};

}  // namespace quillet
