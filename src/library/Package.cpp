/*
 * Recognises a bundle by its folder name, and looks for a property list inside only when the name
 * does not settle it.
 */
#include "library/Package.h"

#include <filesystem>

namespace quillet {

bool isPackage(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p(path);
  if (!fs::is_directory(p, ec)) return false;
  std::string name = p.filename().string();
  // "/x/Foo.app/" has an empty filename, so the name comes from the parent path, "/x/Foo.app".
  if (name.empty()) name = p.parent_path().filename().string();
  return name.ends_with(".app") || fs::is_regular_file(p / "Contents" / "Info.plist", ec);
}

}  // namespace quillet
