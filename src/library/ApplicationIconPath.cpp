#include "library/ApplicationIconPath.h"

#include <filesystem>
#include <vector>

#include "library/Text.h"
#include "library/XdgData.h"

namespace quillet {

namespace {

// The desktop entry of the application called name: first by desktop-file id, then by its Name,
// both ignoring letter case, in the order of the data folders.
KeyFilePtr findDesktopEntry(std::string_view name) {
  if (name.ends_with(".desktop") && name.find('/') != std::string_view::npos) return loadDesktopEntry(std::string(name));
  const std::string wanted = lowercased(name);
  const auto entries = desktopEntryPaths();
  for (const auto& path : entries)
    if (lowercased(path.stem().string()) == wanted)
      if (auto file = loadDesktopEntry(path.string())) return file;
  for (const auto& path : entries)
    if (auto file = loadDesktopEntry(path.string()))
      if (auto title = desktopString(file.get(), G_KEY_FILE_DESKTOP_KEY_NAME); title && lowercased(*title) == wanted)
        return file;
  return nullptr;
}

// A themed icon name in the hicolor theme or the pixmaps folders, largest bitmaps first.
std::optional<std::string> findThemedIcon(std::string iconName) {
  for (std::string_view extension : {".png", ".svg", ".xpm"})
    if (iconName.ends_with(extension)) iconName.resize(iconName.size() - extension.size());
  if (iconName.empty() || iconName.find('/') != std::string::npos) return std::nullopt;
  constexpr std::string_view kSizes[] = {"256x256", "128x128", "96x96", "64x64", "48x48", "scalable",
                                         "32x32",   "24x24",   "22x22", "16x16"};
  const auto folders = dataFolders();
  std::vector<std::string> themeRoots{homeFolder() + "/.icons/hicolor"};
  for (const auto& folder : folders) themeRoots.push_back(folder + "/icons/hicolor");
  std::error_code ec;
  for (std::string_view size : kSizes)
    for (const auto& root : themeRoots)
      for (std::string_view extension : {".png", ".svg"}) {
        std::string path = root + "/" + std::string(size) + "/apps/" + iconName + std::string(extension);
        if (std::filesystem::is_regular_file(path, ec)) return path;
      }
  for (const auto& folder : folders)
    for (std::string_view extension : {".png", ".svg", ".xpm"}) {
      std::string path = folder + "/pixmaps/" + iconName + std::string(extension);
      if (std::filesystem::is_regular_file(path, ec)) return path;
    }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> applicationIconPath(std::string_view name) {
  auto entry = findDesktopEntry(name);
  if (!entry) return std::nullopt;
  auto icon = desktopString(entry.get(), G_KEY_FILE_DESKTOP_KEY_ICON);
  if (!icon || icon->empty()) return std::nullopt;
  return icon->front() == '/' ? std::optional(*icon) : findThemedIcon(*icon);
}

}  // namespace quillet
