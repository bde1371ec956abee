#pragma once
// File operations on POSIX paths, each answering only whether it worked. A path that holds a NUL
// byte names no file: every operation refuses it rather than act on the part before the NUL.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Follows symbolic links, as opening would.
bool fileExistsAtPath(std::string_view path);
bool isDirectoryAtPath(std::string_view path);

// Move, copy and remove act on the item a path names: a link is moved, copied or removed itself,
// also when written with a trailing slash, and a path ending in "." or ".." names no item.
// Trashing and duplicating follow the same rule.

// Fails when something already exists at the destination; across file systems the item is
// copied, then removed.
bool moveItemAtPath(std::string_view from, std::string_view to);
// A folder with its contents; symbolic links are copied as links. Fails when something already
// exists at the destination; a copy that fails half-way is removed.
bool copyItemAtPath(std::string_view from, std::string_view to);
// Deleted at once (a folder with its contents), not moved to the trash.
bool removeItemAtPath(std::string_view path);
// With every missing parent folder; true also when the folder already exists.
bool createDirectoryAtPath(std::string_view path);

// The names of every entry, hidden ones included, in the file system's order; nothing when the
// folder cannot be read.
std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(std::string_view path);

struct DirectoryFilter {
  enum class Kind { All, FoldersOnly, FilesOnly };
  bool skipsHiddenFiles = false;
  Kind kind = Kind::All;
};
// The absolute paths of the entries that pass the filter (a symbolic link is not a folder); empty
// when the folder cannot be read.
std::vector<std::string> contentsOfDirectoryAtURL(std::string_view path, DirectoryFilter filter);

// Where a duplicate of the item goes, in its own folder, named as file browsers name copies:
// "name (copy).ext", then "name (copy 2).ext" and so on, the first that is free. Duplicating a
// copy counts on from its number rather than adding a second "(copy)".
std::string duplicateNameForItemAtPath(std::string_view path);

// Each item moved to the freedesktop trash, or duplicated in its folder, on a worker thread: both
// return at once.
void recycleItemsAtPaths(const std::vector<std::string>& paths);
void duplicateItemsAtPaths(const std::vector<std::string>& paths);

// Sets the item's custom icon, the way Linux file managers read it (the "metadata::custom-icon"
// attribute, pointing at a PNG copy of the image kept in the user's data folder). False when the
// item does not exist, the image cannot be read, or the file system keeps no such metadata.
bool setIconForFile(std::string_view imagePathOrURL, std::string_view path);

}  // namespace quillet
