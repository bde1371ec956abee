/*
 * Reads the desktop entries of the data folders into a list and matches windows and processes to
 * them. refresh rebuilds the list when the folders or their times have changed, find picks an
 * entry by window names or program, and describeApplication turns the result, or null, into a
 * RunningApplication. Pointers from find lead into the list, so they must not be kept across a
 * refresh.
 */
#include "platform/linux/DesktopApplications.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "library/Text.h"
#include "library/XdgData.h"

namespace quillet::platform::linux_desktop {
namespace {

// The program an entry runs: TryExec, else the first word of Exec.
std::string programOf(GKeyFile* entry) {
  std::string command = desktopString(entry, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC).value_or("");
  if (command.empty()) {
    const std::string exec = desktopString(entry, G_KEY_FILE_DESKTOP_KEY_EXEC).value_or("");
    gchar** argv = nullptr;
    // An Exec of "/opt/tools/edit --new %F" ends up as "edit". A line that does not parse leaves
    // argv null, and the empty program that results matches nothing in find.
    if (g_shell_parse_argv(exec.c_str(), nullptr, &argv, nullptr) && argv[0]) command = argv[0];
    g_strfreev(argv);
  }
  return std::filesystem::path(command).filename().string();
}

}  // namespace

std::optional<std::string> executableOf(int64_t pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return target.string();
}

bool ownedByThisUser(int64_t pid) {
  struct stat info{};
  return pid > 0 && ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == ::getuid();
}

bool DesktopApplications::refresh() {
  std::vector<std::pair<std::string, std::filesystem::file_time_type>> folders;
  for (const auto& folder : dataFolders()) {
    std::error_code ec;
    const std::string path = folder + "/applications";
    // A missing folder gets the same error time on each call, so it counts as a change only when
    // it appears or goes.
    folders.emplace_back(path, std::filesystem::last_write_time(path, ec));
  }
  if (folders == foldersRead_) return false;
  foldersRead_ = std::move(folders);
  entries_.clear();
  for (const auto& path : desktopEntryPaths()) {
    const std::string id = path.stem().string();
    // An entry of an earlier data folder hides those of the same id after it.
    if (std::ranges::find(entries_, id, &Entry::id) != entries_.end()) continue;
    auto entry = loadDesktopEntry(path.string());
    // An entry without a Type is skipped too, as an empty optional differs from the text.
    if (!entry || desktopString(entry.get(), G_KEY_FILE_DESKTOP_KEY_TYPE) != "Application") continue;
    std::unique_ptr<char, decltype(&g_free)> name(
        g_key_file_get_locale_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr),
        g_free);
    entries_.push_back({id, path.string(), name ? name.get() : id,
                        desktopString(entry.get(), G_KEY_FILE_DESKTOP_KEY_STARTUP_WM_CLASS).value_or(""),
                        programOf(entry.get())});
  }
  return true;
}

const DesktopApplications::Entry* DesktopApplications::find(const std::vector<std::string>& windowNames,
                                                           const std::string& program) const {
  // Empty names match nothing; otherwise an entry without StartupWMClass would match a window with
  // an empty name.
  const auto same = [](const std::string& a, const std::string& b) { return !a.empty() && lowercased(a) == lowercased(b); };
  const auto named = [&](const std::string& name) {
    return std::ranges::any_of(windowNames, [&](const std::string& windowName) { return same(name, windowName); });
  };
  // Each rule is tried on the whole list before the next, so a declared window class late in the
  // list beats an id match near its start.
  auto found = std::ranges::find_if(entries_, [&](const Entry& e) { return named(e.windowClass); });
  if (found == entries_.end()) found = std::ranges::find_if(entries_, [&](const Entry& e) { return named(e.id); });
  if (found == entries_.end()) found = std::ranges::find_if(entries_, [&](const Entry& e) { return same(e.program, program); });
  return found != entries_.end() ? &*found : nullptr;
}

RunningApplication describeApplication(int64_t pid, const DesktopApplications::Entry* entry) {
  RunningApplication app;
  app.processIdentifier = pid;
  if (entry) {
    app.localizedName = entry->name;
    app.bundleIdentifier = entry->id;
    app.bundlePath = entry->path;
  } else if (const auto executable = executableOf(pid)) {
    // Without an entry the identifier stays unset, and if the link cannot be read either, only the
    // process id is filled in.
    app.localizedName = std::filesystem::path(*executable).filename().string();
    app.bundlePath = executable;
  }
  return app;
}

}  // namespace quillet::platform::linux_desktop
