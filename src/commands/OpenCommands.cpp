// Opening a URL or a file with the user's default application for it. The URL or path is handed
// to the desktop as it is, as one argument, never through a shell.

#include <fmt/format.h>
#include <glib.h>

#include <filesystem>

#include "core/CommandRegistry.h"
#include "library/GlibPtr.h"
#include "library/PathText.h"
#include "library/SystemLog.h"
#include "platform/Launcher.h"

namespace quillet {
namespace {

ScriptValue openedFlag(bool opened) { return ScriptValue::integer(opened ? 1 : 0); }

// A URL with a scheme ("https:", "mailto:", an applet's own); 1 when an application was started
// for it, else 0 with a log line.
CommandReply openURL(OpenCommandTarget& target, const CommandInput& in) {
  if (!in.text) return std::nullopt;
  GlibPtr<char> scheme(g_uri_parse_scheme(in.text->c_str()));
  if (!scheme) {
    target.log.write(fmt::format("openURL: \"{}\" is not a URL (it names no scheme); nothing was opened", *in.text));
    return openedFlag(false);
  }
  return openedFlag(target.launcher.openURL(*in.text));
}

// "~" and "~user" are expanded; a relative path is taken from the home folder, where the desktop
// starts the applet, whatever folder it was started from. 1 when an application was started for
// the file, else 0 with a log line.
CommandReply openFile(OpenCommandTarget& target, const CommandInput& in) {
  if (!in.text) return std::nullopt;
  std::string path = stringByExpandingTildeInPath(*in.text);
  if (!path.starts_with('/')) path = stringByExpandingTildeInPath("~/" + path);
  std::error_code error;
  if (in.text->empty() || !std::filesystem::exists(path, error)) {
    target.log.write(fmt::format("openFile: there is no file at \"{}\"; nothing was opened", path));
    return openedFlag(false);
  }
  return openedFlag(target.launcher.openFile(path));
}

using enum ParameterReading;
const CommandRowFor<OpenCommandTarget> kOpenCommands[] = {
    {FourCharCode("Open"), FourCharCode("URL_"), "openURL", Text, openURL},
    {FourCharCode("Open"), FourCharCode("File"), "openFile", Text, openFile},
};

}  // namespace

std::span<const CommandRowFor<OpenCommandTarget>> openCommands() { return kOpenCommands; }

}  // namespace quillet
