/*
 * Keeps the applet's autostart entry and judges its state from the file each time, with nothing
 * cached. The Exec line is written by quotedExecArgument and read back by splitExecLine, so the
 * two must stay exact inverses; otherwise an entry just written would not be recognised as this
 * applet's. Switching on or off first asks for the present state and touches the disk only when it
 * differs.
 */
#include "menubar/LoginItem.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "library/Text.h"
#include "library/XdgData.h"

namespace quillet {
namespace {

// Written into the Exec line and looked for when it is read back, so entries with another word
// here no longer count as enabled.
constexpr std::string_view kRunCommand = "run";

std::string currentExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long path without an error, so a full buffer counts as a failure. The bare
  // name then leaves it to the desktop to find the program on PATH.
  if (n <= 0 || size_t(n) >= path.size()) return "quillet";
  path.resize(size_t(n));
  return path;
}

}  // namespace

std::string quotedExecArgument(std::string_view argument) {
  // Always quoted: simpler than deciding, and allowed for every argument.
  std::string out = "\"";
  for (char c : argument) {
    // These four keep a special meaning inside double quotes. The argument a"5% comes out as
    // "a\"5%%".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // a literal percent sign is never a field code
    out += c;
  }
  out += '"';
  return out;
}

// Undoes the quoting first and the doubled percent signs second. The line "/opt/q" run "/a b/5%%"
// gives three arguments, the last being /a b/5%.
std::optional<std::vector<std::string>> splitExecLine(std::string_view exec) {
  std::vector<std::string> arguments;
  size_t i = 0;
  while (true) {
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
    if (i >= exec.size()) break;
    std::string argument;
    if (exec[i] == '"') {
      ++i;
      bool closed = false;
      while (i < exec.size()) {
        const char c = exec[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash counts as an escape only before one of the four characters that quoting
        // escapes; before another it is kept as text.
        if (c == '\\' && i < exec.size() && std::string_view("\"`$\\").find(exec[i]) != std::string_view::npos) {
          argument += exec[i++];
          continue;
        }
        argument += c;
      }
      // A closing quote must end the argument, so "a"b is refused rather than joined.
      if (!closed || (i < exec.size() && exec[i] != ' ' && exec[i] != '\t')) return std::nullopt;
    } else {
      while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') argument += exec[i++];
    }
    std::string unescaped;
    for (size_t k = 0; k < argument.size(); ++k) {
      unescaped += argument[k];
      // Skips the second sign of a pair; a single "%", as in a field code, is kept.
      if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%') ++k;
    }
    arguments.push_back(std::move(unescaped));
  }
  return arguments;
}

std::string desktopFileId(std::string_view bundleIdentifier) {
  std::string id = fileNameFromIdentifier(bundleIdentifier);
  // An empty id would make the file name just ".desktop".
  return id.empty() ? "quillet-applet" : id;
}

LoginItem::LoginItem(std::string bundleIdentifier, std::string displayName, std::string bundlePath,
                     std::string executablePath)
    : fileId_(desktopFileId(bundleIdentifier)),
      displayName_(std::move(displayName)),
      bundlePath_(std::move(bundlePath)),
      executablePath_(std::move(executablePath)) {}

LoginItem LoginItem::forApplet(const AppletBundle& bundle) {
  return LoginItem(bundle.bundleIdentifier, bundle.name, bundle.path, currentExecutablePath());
}

std::string LoginItem::entryPath() const { return configFolder() + "/autostart/" + fileId_ + ".desktop"; }

std::string LoginItem::execLine() const {
  return quotedExecArgument(executablePath_) + " " + std::string(kRunCommand) + " " + quotedExecArgument(bundlePath_);
}

bool LoginItem::isLaunchAutomaticallyOnLogin() const {
  if (bundlePath_.empty()) return false;
  KeyFilePtr file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), entryPath().c_str(), G_KEY_FILE_NONE, nullptr)) return false;
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  // By the Desktop Entry rules, Hidden means the entry is to be treated as deleted.
  if (g_key_file_get_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr)) return false;
  GError* error = nullptr;
  // A value that is not a boolean also sets the error, and so counts as enabled too.
  const bool enabled = g_key_file_get_boolean(file.get(), group, "X-GNOME-Autostart-enabled", &error);
  if (error)
    g_error_free(error);  // absent: enabled
  else if (!enabled)
    return false;
  std::unique_ptr<char, decltype(&g_free)> exec(g_key_file_get_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr),
                                                g_free);
  if (!exec) return false;
  auto arguments = splitExecLine(exec.get());
  // Only the last two arguments are compared, so an entry still counts when the executable has
  // moved or a wrapper command stands before it. The bundle path must match to the letter.
  return arguments && arguments->size() >= 3 && (*arguments)[arguments->size() - 2] == kRunCommand &&
         arguments->back() == bundlePath_;
}

bool LoginItem::setLaunchAutomaticallyOnLogin(bool enabled) const {
  // An entry that is hidden, disabled or starts another bundle already counts as off, so switching
  // off leaves that file in place.
  if (enabled == isLaunchAutomaticallyOnLogin()) return true;
  const std::string path = entryPath();
  // A file that has vanished in the meantime is the wanted result, not a failure.
  if (!enabled) return g_unlink(path.c_str()) == 0 || errno == ENOENT;
  // A desktop entry holds UTF-8 only; a path that is not cannot be started from one.
  if (bundlePath_.empty() || !isValidUtf8(bundlePath_) || !isValidUtf8(executablePath_)) return false;
  KeyFilePtr file(g_key_file_new());
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  // The name is only shown, so bad bytes may be replaced; in a path that would name a different
  // file.
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME, validUtf8(displayName_).c_str());
  // set_string escapes backslashes and line breaks for the key file, on top of the quoting.
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC, execLine().c_str());
  g_key_file_set_boolean(file.get(), group, "X-GNOME-Autostart-enabled", true);
  gsize length = 0;
  std::unique_ptr<char, decltype(&g_free)> data(g_key_file_to_data(file.get(), &length, nullptr), g_free);
  const std::string folder = configFolder() + "/autostart";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
  // GLib writes a temporary file and renames it, so a reader does not find a half-written entry.
  // An older entry of the same name is replaced as a whole, its other keys included.
  return g_file_set_contents(path.c_str(), data.get(), gssize(length), nullptr);
}

}  // namespace quillet
