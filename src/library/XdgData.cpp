/*
 * Answers where the user's files live, from environment variables with fallbacks under the home
 * folder, and finds and reads desktop entries there. The search runs from dataFolders through
 * desktopEntryPaths, whose paths can be given to loadDesktopEntry and the loaded file then to
 * desktopString. The environment is read anew on each call and nothing is cached.
 */
#include "library/XdgData.h"

#include <cstdlib>
#include <string_view>

namespace quillet {

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : g_get_home_dir();
}

std::string expandHomePrefix(std::string_view text) {
  // Keeps the slash, so "~/x" becomes the home folder plus "/x"; "~" alone and "~bob/x" stay as
  // they are.
  if (text.starts_with("~/")) return homeFolder() + std::string(text.substr(1));
  return std::string(text);
}

std::string configFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return config && *config == '/' ? config : homeFolder() + "/.config";
}

std::string dataHomeFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return data && *data == '/' ? data : homeFolder() + "/.local/share";
}

std::string cacheHomeFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  return cache && *cache == '/' ? cache : homeFolder() + "/.cache";
}

std::string fileNameFromIdentifier(std::string_view identifier) {
  std::string name;
  for (char c : identifier) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    // Works byte by byte, so a UTF-8 character of two bytes becomes two underscores. Different
    // identifiers can share a name: "a/b" and "a_b" both give "a_b".
    name += plain ? c : '_';
  }
  return name;
}

std::vector<std::string> dataFolders() {
  std::vector<std::string> folders;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  folders.push_back(dataHome && *dataHome ? dataHome : homeFolder() + "/.local/share");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    // Empty entries are skipped: "/a::/b:" gives "/a" and "/b".
    if (colon != 0) folders.emplace_back(dirs.substr(0, colon));
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return folders;
}

std::vector<std::filesystem::path> desktopEntryPaths() {
  std::vector<std::filesystem::path> entries;
  for (const auto& folder : dataFolders()) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder + "/applications", ec), end;
    // A folder that can't be opened or read further ends its own loop without an exception, and
    // the next folder follows.
    for (; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".desktop") entries.push_back(it->path());
  }
  return entries;
}

KeyFilePtr loadDesktopEntry(const std::string& path) {
  KeyFilePtr file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return nullptr;
  if (!g_key_file_has_group(file.get(), G_KEY_FILE_DESKTOP_GROUP)) return nullptr;
  // A missing Hidden key reads as false, so such an entry is kept.
  if (g_key_file_get_boolean(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr)) return nullptr;
  return file;
}

std::optional<std::string> desktopString(GKeyFile* file, const char* key) {
  // GLib hands over an allocated string, which g_free releases after the copy below.
  std::unique_ptr<char, decltype(&g_free)> value(
      g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr), g_free);
  if (!value) return std::nullopt;
  return std::string(value.get());
}

}  // namespace quillet
