/*
 * Builds the list of running applications from the X window list: windows give process ids, and a
 * process is named by the desktop entry that fits its window class or program.
 * runningApplications() drives it all and refreshes the desktop entries before describe() searches
 * them. Entries, window owners and descriptions are cached between calls.
 */
#include "platform/linux/LinuxWorkspace.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "library/Text.h"
#include "library/XdgData.h"

namespace quillet::platform::linux_desktop {
namespace {

// Reads the /proc link; none when it cannot be read, as for a process that has ended.
std::optional<std::string> executableOf(int64_t pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return target.string();
}

// The owner of the process's /proc folder decides; an ended process has no such folder, so it
// fails the test too.
bool ownedByThisUser(int64_t pid) {
  struct stat info{};
  return pid > 0 && ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == ::getuid();
}

// The program an entry runs: TryExec, else the first word of Exec.
std::string programOf(GKeyFile* entry) {
  std::string command = desktopString(entry, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC).value_or("");
  if (command.empty()) {
    const std::string exec = desktopString(entry, G_KEY_FILE_DESKTOP_KEY_EXEC).value_or("");
    gchar** argv = nullptr;
    // Shell parsing keeps a quoted path whole: Exec "/opt/my app/run" %U yields /opt/my app/run,
    // and run is returned. When parsing fails argv stays null, which g_strfreev accepts.
    if (g_shell_parse_argv(exec.c_str(), nullptr, &argv, nullptr) && argv[0]) command = argv[0];
    g_strfreev(argv);
  }
  return std::filesystem::path(command).filename().string();
}

}  // namespace

bool LinuxWorkspace::refreshDesktopApplications() {
  std::vector<std::pair<std::string, std::filesystem::file_time_type>> folders;
  for (const auto& folder : dataFolders()) {
    std::error_code ec;
    const std::string path = folder + "/applications";
    // With ec a folder that cannot be read gives a fixed error time instead of throwing, so one
    // that appears later compares as changed.
    folders.emplace_back(path, std::filesystem::last_write_time(path, ec));
  }
  if (folders == foldersRead_) return false;
  foldersRead_ = std::move(folders);
  desktopApplications_.clear();
  for (const auto& path : desktopEntryPaths()) {
    const std::string id = path.stem().string();
    // An entry of an earlier data folder hides those of the same id after it.
    if (std::ranges::find(desktopApplications_, id, &DesktopApplication::id) != desktopApplications_.end()) continue;
    auto entry = loadDesktopEntry(path.string());
    if (!entry || desktopString(entry.get(), G_KEY_FILE_DESKTOP_KEY_TYPE) != "Application") continue;
    std::unique_ptr<char, decltype(&g_free)> name(
        g_key_file_get_locale_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr),
        g_free);
    desktopApplications_.push_back({id, path.string(), name ? name.get() : id,
                                    desktopString(entry.get(), G_KEY_FILE_DESKTOP_KEY_STARTUP_WM_CLASS).value_or(""),
                                    programOf(entry.get())});
  }
  return true;
}

// Each of the three searches goes over the whole list, so a declared class in a late entry beats
// an id in an early one. Without a match the executable's file name and path stand in, and no
// bundle identifier is set. The entries are searched as they are, so refreshDesktopApplications()
// has to run first.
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
  const auto& entries = desktopApplications_;
  // Empty never matches; otherwise an entry without StartupWMClass would fit a window without a
  // class.
  const auto same = [](const std::string& a, const std::string& b) { return !a.empty() && lowercased(a) == lowercased(b); };
  const auto classMatches = [&](const std::string& name) { return same(name, windowClass) || same(name, instance); };
  // The window class the entry declares, then its id, then the program it runs.
  auto found = std::ranges::find_if(entries, [&](const auto& e) { return classMatches(e.windowClass); });
  if (found == entries.end()) found = std::ranges::find_if(entries, [&](const auto& e) { return classMatches(e.id); });
  if (found == entries.end()) found = std::ranges::find_if(entries, [&](const auto& e) { return same(e.program, program); });

  RunningApplication app;
  app.processIdentifier = pid;
  if (found != entries.end()) {
    app.localizedName = found->name;
    app.bundleIdentifier = found->id;
    app.bundlePath = found->path;
  } else if (executable) {
    app.localizedName = program;
    app.bundlePath = executable;
  }
  return app;
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() {
  std::vector<RunningApplication> applications;
  if (!x_->alive()) return applications;
  // Descriptions carry names and paths from the old entries, so they go when the entries are read
  // again.
  if (refreshDesktopApplications()) applicationsByPid_.clear();
  auto windows = x_->property32(x_->root(), "_NET_CLIENT_LIST", XA_WINDOW);
  const auto active = x_->property32(x_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  const XWindow activeWindow = active.empty() ? None : active[0];
  if (activeWindow != None && std::ranges::find(windows, activeWindow) == windows.end()) windows.push_back(activeWindow);

  std::map<XWindow, int64_t> owners;
  std::map<int64_t, RunningApplication> described;
  for (XWindow window : windows) {
    int64_t pid = 0;
    // A window without _NET_WM_PID is remembered with owner 0, so it is not asked again while it
    // stays listed.
    if (auto known = windowOwners_.find(window); known != windowOwners_.end()) {
      pid = known->second;
    } else if (const auto pids = x_->property32(window, "_NET_WM_PID", XA_CARDINAL); !pids.empty()) {
      pid = int64_t(pids[0]);
    }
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
    // Set on the returned copy only: the description to be cached was stored before this, so no
    // old active mark reaches a later call.
    if (window == activeWindow) listed->active = true;
  }
  // Only what this pass saw is kept, so a window or process id reused after it left the list is
  // looked up afresh.
  windowOwners_ = std::move(owners);
  applicationsByPid_ = std::move(described);
  return applications;
}

}  // namespace quillet::platform::linux_desktop
