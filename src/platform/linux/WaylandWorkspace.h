#pragma once
// Running applications on a Wayland session: the windows the compositor lists (WaylandToplevels),
// each named by its desktop entry (the application id is the desktop-file id, or the program's
// name) and owned by this user's newest process of that program in this session; the active one
// owns the active window. Wayland names no window's process, so a window whose program no
// process of this user runs is not listed.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Workspace.h"
#include "platform/linux/DesktopApplications.h"
#include "platform/linux/WaylandConnection.h"

namespace quillet::platform::linux_desktop {

class WaylandWorkspace final : public Workspace {
public:
  WaylandWorkspace(std::shared_ptr<WaylandConnection> wayland, RunningApplication self)
      : wayland_(std::move(wayland)), self_(std::move(self)) {}

  // In the order the compositor listed their first windows.
  std::vector<RunningApplication> runningApplications() override;
  RunningApplication currentApplication() override { return self_; }
  // The application id of the windows the process owns, as the last list found it; nothing for
  // a process that owns none.
  std::optional<std::string> applicationIdOf(int64_t pid) const;

private:
  std::shared_ptr<WaylandConnection> wayland_;
  RunningApplication self_;
  DesktopApplications desktopApplications_;
  // The process found for each program, kept while it still runs that program: /proc is read
  // through only when it is not.
  std::map<std::string, int64_t> processes_;
  std::map<int64_t, std::string> windowsOfProcess_;  // application ids, by owner
  // The list made last and the windows it was made of.
  std::vector<Toplevel> listedWindows_;
  std::optional<std::vector<RunningApplication>> listed_;
};

// This user's newest process (the highest id) whose program has the file name given, one that
// talks to this session's compositor first; 0 when none.
int64_t newestProcessOf(const std::string& program);

}  // namespace quillet::platform::linux_desktop
