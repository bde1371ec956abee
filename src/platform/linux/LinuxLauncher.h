#pragma once
// The desktop's own ways of opening things: GIO's default applications and desktop entries, the
// file manager's org.freedesktop.FileManager1 interface, EWMH activation of a window. No shell.

#include <memory>
#include <string>

#include "library/SystemLog.h"
#include "platform/Launcher.h"
#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

class LinuxLauncher final : public Launcher {
public:
  // x null: there is no X server, and no window can be activated.
  LinuxLauncher(std::shared_ptr<X11Connection> x, SystemLog& log) : x_(std::move(x)), log_(log) {}

  // GIO's default application for the URL's scheme (the OpenURI portal inside a sandbox), given
  // the URL as its argument.
  bool openURL(const std::string& url) override;
  // The default application for the file's content type.
  bool openFile(const std::string& path) override;
  // ShowItems of the file manager; where none answers, its folder opened.
  void selectFile(const std::string& path) override;
  // _NET_ACTIVE_WINDOW asked of the window manager for the process's first window.
  void activateApplication(int64_t processIdentifier) override;
  // The desktop entry of that id, or the first whose name is that name.
  void launchApplication(const std::string& name) override;
  // The search provider of the desktop shell where one runs, else the file manager's search.
  void showSearchResults(const std::string& query) override;

private:
  std::shared_ptr<X11Connection> x_;
  SystemLog& log_;
};

}  // namespace quillet::platform::linux_desktop
