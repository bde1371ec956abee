#include "platform/linux/WaylandWorkspace.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace quillet::platform::linux_desktop {

namespace {

// The compositor's socket an environment names: WAYLAND_DISPLAY, under XDG_RUNTIME_DIR unless it
// is a path; empty without one.
std::string socketNamed(const std::string& display, const std::string& runtimeFolder) {
  if (display.empty()) return {};
  if (display.front() == '/') return display;
  return runtimeFolder.empty() ? std::string() : runtimeFolder + "/" + display;
}

std::string variableOf(const std::string& environment, std::string_view name) {
  for (size_t at = 0; at < environment.size();) {
    const size_t end = std::min(environment.find('\0', at), environment.size());
    const std::string_view entry(environment.data() + at, end - at);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    at = end + 1;
  }
  return {};
}

// The socket of the compositor a process talks to, by the environment it was started with.
std::string socketOfProcess(int64_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return socketNamed(variableOf(environment, "WAYLAND_DISPLAY"), variableOf(environment, "XDG_RUNTIME_DIR"));
}

std::string ownSocket() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return socketNamed(display ? display : "", runtime ? runtime : "");
}

}  // namespace

int64_t newestProcessOf(const std::string& program) {
  // Of several, one started in this session (its compositor is ours) comes first.
  int64_t newest = 0, newestOfThisSession = 0;
  if (program.empty()) return newest;
  static const std::string session = ownSocket();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    int64_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc() || pid <= 0) continue;
    const auto executable = executableOf(pid);
    if (!executable || std::filesystem::path(*executable).filename() != program || !ownedByThisUser(pid)) continue;
    newest = std::max(newest, pid);
    if (!session.empty() && socketOfProcess(pid) == session) newestOfThisSession = std::max(newestOfThisSession, pid);
  }
  return newestOfThisSession ? newestOfThisSession : newest;
}

std::optional<std::string> WaylandWorkspace::applicationIdOf(int64_t pid) const {
  auto found = windowsOfProcess_.find(pid);
  if (found == windowsOfProcess_.end()) return std::nullopt;
  return found->second;
}

std::vector<RunningApplication> WaylandWorkspace::runningApplications() {
  if (!wayland_->alive()) return {};
  // Asked at every handler call: the list is made again only when the windows or the desktop
  // entries changed (a window goes when its process does).
  const bool entriesChanged = desktopApplications_.refresh();
  auto windows = wayland_->toplevels().windows();
  if (listed_ && !entriesChanged && windows == listedWindows_) return *listed_;
  std::vector<RunningApplication> applications;
  windowsOfProcess_.clear();
  for (const Toplevel& window : windows) {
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
  listedWindows_ = std::move(windows);
  listed_ = applications;
  return applications;
}

}  // namespace quillet::platform::linux_desktop
