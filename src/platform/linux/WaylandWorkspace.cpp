#include "platform/linux/WaylandWorkspace.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace quillet::platform::linux_desktop {

int64_t newestProcessOf(const std::string& program) {
  int64_t newest = 0;
  if (program.empty()) return newest;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    int64_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc() || pid <= newest) continue;
    const auto executable = executableOf(pid);
    if (executable && std::filesystem::path(*executable).filename() == program && ownedByThisUser(pid)) newest = pid;
  }
  return newest;
}

std::optional<std::string> WaylandWorkspace::applicationIdOf(int64_t pid) const {
  auto found = windowsOfProcess_.find(pid);
  if (found == windowsOfProcess_.end()) return std::nullopt;
  return found->second;
}

std::vector<RunningApplication> WaylandWorkspace::runningApplications() {
  std::vector<RunningApplication> applications;
  if (!wayland_->alive()) return applications;
  desktopApplications_.refresh();
  windowsOfProcess_.clear();
  for (const Toplevel& window : wayland_->toplevels().windows()) {
    const DesktopApplications::Entry* entry = desktopApplications_.find({window.applicationId}, window.applicationId);
    const std::string program = entry && !entry->program.empty() ? entry->program : window.applicationId;
    int64_t& pid = processes_[program];
    const auto executable = pid > 0 ? executableOf(pid) : std::nullopt;
    if (!executable || std::filesystem::path(*executable).filename() != program) pid = newestProcessOf(program);
    if (pid <= 0) continue;
    windowsOfProcess_.emplace(pid, window.applicationId);
    auto listed = std::ranges::find(applications, pid, &RunningApplication::processIdentifier);
    if (listed == applications.end()) {
      applications.push_back(describeApplication(pid, entry));
      listed = applications.end() - 1;
    }
    listed->active = listed->active || window.activated;
  }
  return applications;
}

}  // namespace quillet::platform::linux_desktop
