#pragma once
// The user's data folders and the desktop entries of installed applications found in them.

#include <glib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// $HOME, or the password database's home when it is unset.
std::string homeFolder();
// A text starting with "~/" with the home folder in its place; any other text as it is.
std::string expandHomePrefix(std::string_view text);
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string configFolder();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string dataHomeFolder();
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::string cacheHomeFolder();
// The identifier with every character but ASCII letters, digits, ".", "-" and "_" replaced by
// "_": a file name that stays inside its folder.
std::string fileNameFromIdentifier(std::string_view identifier);
// $XDG_DATA_HOME then the folders of $XDG_DATA_DIRS, with their defaults.
std::vector<std::string> dataFolders();

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

// The .desktop files of the "applications" folders, in the order of the data folders.
std::vector<std::filesystem::path> desktopEntryPaths();
// Nothing when the file is not a desktop entry or is hidden.
KeyFilePtr loadDesktopEntry(const std::string& path);
std::optional<std::string> desktopString(GKeyFile* file, const char* key);

}  // namespace quillet
