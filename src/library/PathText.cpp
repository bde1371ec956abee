/*
 * Takes paths apart and joins them as text, mostly by first reducing runs of slashes and then
 * cutting at the last slash or dot. The tilde functions take the home folder from the environment
 * or the user database, and standardizing expands the tilde before it drops "." and ".." elements.
 * Only resolving symbolic links looks the path itself up in the file system.
 */
#include "library/PathText.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace quillet {
namespace {

// Runs of slashes as one, and no trailing slash except for the root itself.
std::string fixedSlashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Where the last element of a fixed path begins.
size_t lastComponentStart(std::string_view fixed) {
  const size_t slash = fixed.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Where the extension of a fixed path begins (after its dot), if it has one: a dot inside the
// last element, not its first character, and not the name "..".
std::optional<size_t> extensionStart(std::string_view fixed) {
  if (fixed.size() <= 1) return std::nullopt;
  const size_t start = lastComponentStart(fixed);
  const size_t dot = fixed.rfind('.');
  // Rejects a dot in an earlier folder, as in "a.b/c", and the leading dot of ".profile". The
  // second dot of ".." passes this test, hence the separate one below.
  if (dot == std::string_view::npos || dot <= start) return std::nullopt;
  if (fixed.substr(start) == "..") return std::nullopt;
  return dot + 1;
}

std::optional<std::string> homeFolderOf(std::string_view user) {
  if (user.empty()) {
    // HOME counts only for the current user, and when set but empty it gives way to the user
    // database.
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system states no limit. The strings of the entry point into this
  // buffer, so the folder is copied out before returning.
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  const int error = user.empty() ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                                 : getpwnam_r(std::string(user).c_str(), &entry, buffer.data(), buffer.size(), &found);
  // An unknown user is no error to these calls: they return 0 and leave found null, so both are
  // tested.
  if (error != 0 || !found || !found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
  const std::string fixed = fixedSlashes(path);
  // Keeps the root as "/", where cutting after its slash would leave nothing.
  if (fixed.size() <= 1) return fixed;
  return fixed.substr(lastComponentStart(fixed));
}

std::string pathExtension(std::string_view path) {
  const std::string fixed = fixedSlashes(path);
  auto start = extensionStart(fixed);
  return start ? fixed.substr(*start) : std::string();
}

std::string stringByDeletingLastPathComponent(std::string_view path) {
  const std::string fixed = fixedSlashes(path);
  if (fixed == "/" || fixed.empty()) return fixed;
  const size_t start = lastComponentStart(fixed);
  if (start == 0) return "";   // one relative element
  if (start == 1) return "/";  // one element below the root
  return fixed.substr(0, start - 1);
}

std::string stringByDeletingPathExtension(std::string_view path) {
  const std::string fixed = fixedSlashes(path);
  auto start = extensionStart(fixed);
  // The extra character taken off is the dot: in "/a/b.txt" the extension starts at 5, so 4
  // characters remain, "/a/b".
  return start ? fixed.substr(0, *start - 1) : fixed;
}

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component) {
  if (component.empty()) return std::string(path);
  // Joining to an empty path would turn the relative "x" into "/x".
  if (path.empty()) return std::string(component);
  std::string joined(path);
  joined += '/';
  joined += component;
  return fixedSlashes(joined);
}

std::optional<std::string> stringByAppendingPathExtension(std::string_view path, std::string_view extension) {
  const std::string fixed = fixedSlashes(path);
  // Neither an empty path nor the root has a name to extend, and an extension starting with a
  // slash would begin a new element.
  if (fixed.empty() || fixed == "/" || extension.starts_with('/')) return std::nullopt;
  std::string out = fixed;
  out += '.';
  out += extension;
  return fixedSlashes(out);
}

bool isAbsolutePath(std::string_view path) { return path.starts_with('/') || path.starts_with('~'); }

std::string stringByExpandingTildeInPath(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  // For "~user/x" the name ends at 5 and "/x" is carried over; without a slash the name runs to
  // the end.
  const size_t userEnd = std::min(path.find('/'), path.size());
  const std::string_view user = path.substr(1, userEnd - 1);
  // A NUL would cut the name short in the lookup and find a different user.
  auto home = user.find('\0') == std::string_view::npos ? homeFolderOf(user) : std::nullopt;
  std::string out;
  if (home) {
    out = fixedSlashes(*home);
    if (out == "/") out.clear();  // "~/x" for a home at the root is "/x"
    out += path.substr(userEnd);
    if (out.empty()) out = "/";
  } else {
    out = path;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string stringByAbbreviatingWithTildeInPath(std::string_view path) {
  auto home = homeFolderOf("");
  if (!home) return std::string(path);
  const std::string prefix = fixedSlashes(*home);
  // With the root as home, each absolute path would count as lying inside it.
  if (prefix == "/" || !prefix.starts_with('/')) return std::string(path);
  const std::string fixed = fixedSlashes(path);
  if (fixed == prefix) return "~";
  // The slash test keeps "/home/me2" from becoming "~2" when the home is "/home/me".
  if (fixed.starts_with(prefix) && fixed[prefix.size()] == '/') return "~" + fixed.substr(prefix.size());
  return std::string(path);
}

std::string stringByStandardizingPath(std::string_view path) {
  const std::string expanded = stringByExpandingTildeInPath(path);
  const bool absolute = expanded.starts_with('/');
  // These views point into expanded, which must stay alive and unchanged until the result is
  // built.
  std::vector<std::string_view> kept;
  std::string_view rest(expanded);
  while (!rest.empty()) {
    const size_t slash = std::min(rest.find('/'), rest.size());
    const std::string_view element = rest.substr(0, slash);
    rest.remove_prefix(std::min(rest.size(), slash + 1));
    if (element.empty() || element == ".") continue;
    // In an absolute path ".." removes the element before it and is dropped at the root:
    // "/a/../../b" gives "/b". A relative path keeps its "..", so "a/../b" stays as it is.
    if (element == ".." && absolute) {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(element);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out;
}

std::string stringByResolvingSymlinksInPath(std::string_view path) {
  const std::string expanded = fixedSlashes(stringByExpandingTildeInPath(path));
  // A relative path is returned unresolved, since resolving it could depend on the current folder.
  if (!expanded.starts_with('/') || expanded.find('\0') != std::string::npos) return expanded;
  std::error_code error;
  // weakly_canonical resolves the leading part that exists and tidies the rest as text, so the
  // path need not exist in full. On an error the expanded path is the answer.
  std::string resolved = std::filesystem::weakly_canonical(expanded, error).string();
  if (error || resolved.empty()) return expanded;
  if (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  return resolved;
}

}  // namespace quillet
