#pragma once
// Running applications: this user's processes that own a top-level window the window manager
// lists, each named by its desktop entry; the active one owns the active window.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Workspace.h"
#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

class LinuxWorkspace final : public Workspace {
public:
  LinuxWorkspace(std::shared_ptr<X11Connection> x, RunningApplication self) : x_(std::move(x)), self_(std::move(self)) {}

  // In the window manager's order of their first windows.
  std::vector<RunningApplication> runningApplications() override;
  RunningApplication currentApplication() override { return self_; }

private:
  struct DesktopApplication {
    std::string id;  // the desktop-file id without ".desktop"
    std::string path;
    std::string name;
    std::string windowClass;  // StartupWMClass
    std::string program;      // file name of the program it runs
  };
  // Reads the desktop entries again when an applications folder has changed; answers whether
  // it did.
  bool refreshDesktopApplications();
  RunningApplication describe(int64_t pid, XWindow window);

  std::shared_ptr<X11Connection> x_;
  RunningApplication self_;
  std::vector<std::pair<std::string, std::filesystem::file_time_type>> foldersRead_;
  std::vector<DesktopApplication> desktopApplications_;
  // What was read of the windows and processes listed last time: a window keeps its owner, and
  // a process its description, while it stays listed. Asking the server each time would cost a
  // round trip per window on every handler call.
  std::map<XWindow, int64_t> windowOwners_;
  std::map<int64_t, RunningApplication> applicationsByPid_;
};

}  // namespace quillet::platform::linux_desktop
