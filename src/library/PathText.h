#pragma once
// POSIX path text, taken apart and put together the way the platform's path strings do it:
// doubled slashes count as one, a trailing slash is dropped, and "~" is expanded only by the
// operations that say so. Pure text, except where an operation says it reads the file system.

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

std::string lastPathComponent(std::string_view path);
// Without the dot; "" when the last element has none (a leading dot is not one: ".profile").
std::string pathExtension(std::string_view path);
std::string stringByDeletingLastPathComponent(std::string_view path);
std::string stringByDeletingPathExtension(std::string_view path);
// Joined by exactly one "/".
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);
// Nothing for the empty path, the root, or an extension that begins with "/".
std::optional<std::string> stringByAppendingPathExtension(std::string_view path, std::string_view extension);
// "/" or "~" first.
bool isAbsolutePath(std::string_view path);

// "~" or "~user" at the start replaced by that user's home folder (the current user's: $HOME);
// the path unchanged when the user is unknown.
std::string stringByExpandingTildeInPath(std::string_view path);
// The current user's home-folder prefix replaced by "~".
std::string stringByAbbreviatingWithTildeInPath(std::string_view path);
// Tilde expanded, doubled slashes and "." elements removed, and in absolute paths ".." elements
// resolved against the element before them (never above the root).
std::string stringByStandardizingPath(std::string_view path);
// Tilde expanded and, for an absolute path, symbolic links resolved as far as the path exists
// (reads the file system).
std::string stringByResolvingSymlinksInPath(std::string_view path);

}  // namespace quillet
