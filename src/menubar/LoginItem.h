#pragma once
// The applet as a login item: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<id>.desktop,
// whose Exec line starts this executable on the applet's bundle.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AppletBundle.h"

namespace quillet {

class LoginItem {
public:
  LoginItem(std::string bundleIdentifier, std::string displayName, std::string bundlePath, std::string executablePath);
  // For the applet this process runs.
  static LoginItem forApplet(const AppletBundle& bundle);

  // Read afresh each time, so that $XDG_CONFIG_HOME is honoured as it is now.
  std::string entryPath() const;
  // An entry exists, is not switched off and starts this bundle.
  bool isLaunchAutomaticallyOnLogin() const;
  // Writes or removes the entry; an entry already in the wanted state is left alone. False when
  // the change could not be made.
  bool setLaunchAutomaticallyOnLogin(bool enabled) const;
  // The Exec line written into the entry (before the key file's own escaping).
  std::string execLine() const;

private:
  std::string fileId_;
  std::string displayName_;
  std::string bundlePath_;
  std::string executablePath_;
};

// One Exec argument, quoted by the Desktop Entry rules so that it stays one argument.
std::string quotedExecArgument(std::string_view argument);
// The arguments of an Exec line (after the key file's unescaping); nothing when its quoting is
// broken.
std::optional<std::vector<std::string>> splitExecLine(std::string_view exec);
// A desktop-file id made from a bundle identifier: every character outside [A-Za-z0-9._-] becomes
// "_", so the name can never leave the autostart folder.
std::string desktopFileId(std::string_view bundleIdentifier);

}  // namespace quillet
