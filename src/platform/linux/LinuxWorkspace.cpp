/*
 * Builds the list of running applications from the root window's client list, joining windows to
 * processes and processes to desktop entries. Owners and descriptions found in one call are reused
 * by the next, and each call rebuilds both caches from what it sees.
 */
#include "platform/linux/LinuxWorkspace.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace quillet::platform::linux_desktop {

RunningApplication LinuxWorkspace::describe(int64_t pid, Window window) {
  std::string instance, windowClass;
  XClassHint hint{};
  if (XGetClassHint(x_->display(), window, &hint)) {
    instance = hint.res_name ? hint.res_name : "";
    windowClass = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  const auto executable = executableOf(pid);
  const std::string program = executable ? std::filesystem::path(*executable).filename().string() : "";
  return describeApplication(pid, desktopApplications_.find({windowClass, instance}, program));
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() {
  std::vector<RunningApplication> applications;
  if (!x_->alive()) return applications;
  // Descriptions rest on the desktop entries, so a change there drops them; window owners do not
  // and stay.
  if (desktopApplications_.refresh()) applicationsByPid_.clear();
  auto windows = x_->property32(x_->root(), "_NET_CLIENT_LIST", XA_WINDOW);
  const auto active = x_->property32(x_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  const XWindow activeWindow = active.empty() ? None : active[0];
  // An active window missing from the client list is added, so its application can still be listed
  // and marked.
  if (activeWindow != None && std::ranges::find(windows, activeWindow) == windows.end()) windows.push_back(activeWindow);

  std::map<XWindow, int64_t> owners;
  std::map<int64_t, RunningApplication> described;
  for (XWindow window : windows) {
    int64_t pid = 0;
    if (auto known = windowOwners_.find(window); known != windowOwners_.end()) {
      pid = known->second;
    } else if (const auto pids = x_->property32(window, "_NET_WM_PID", XA_CARDINAL); !pids.empty()) {
      pid = int64_t(pids[0]);
    }
    // A window without a pid is remembered as 0 and is not asked again while listed.
    owners[window] = pid;
    if (pid <= 0) continue;
    auto listed = std::ranges::find(applications, pid, &RunningApplication::processIdentifier);
    if (listed == applications.end()) {
      // Checked each time: the process may have ended while its window is still listed.
      if (!ownedByThisUser(pid)) continue;
      auto known = applicationsByPid_.find(pid);
      described[pid] = known != applicationsByPid_.end() ? known->second : describe(pid, window);
      applications.push_back(described[pid]);
      listed = applications.end() - 1;
    }
    // Reached for each window of a process: windows of pids 10, 20, 10 with the third active give
    // 10 (active), 20.
    if (window == activeWindow) listed->active = true;
  }
  windowOwners_ = std::move(owners);
  applicationsByPid_ = std::move(described);
  return applications;
}

}  // namespace quillet::platform::linux_desktop
