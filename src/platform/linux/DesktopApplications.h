#pragma once
// The applications the desktop entries of the XDG data folders describe, and how a running
// process is named by them: what both the X and the Wayland session's lists of running
// applications are made of.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Workspace.h"

namespace quillet::platform::linux_desktop {

class DesktopApplications {
public:
  struct Entry {
    std::string id;  // the desktop-file id without ".desktop"
    std::string path;
    std::string name;
    std::string windowClass;  // StartupWMClass
    std::string program;      // file name of the program it runs
  };

  // Reads the entries again when an applications folder has changed; answers whether it did.
  bool refresh();
  // The entry of a window, by any of its names (X's window class and instance, Wayland's
  // application id): the window class its entry declares, then its id, then the program it runs;
  // letter case aside.
  const Entry* find(const std::vector<std::string>& windowNames, const std::string& program) const;

private:
  std::vector<std::pair<std::string, std::filesystem::file_time_type>> foldersRead_;
  std::vector<Entry> entries_;
};

// The program a process runs, by the link /proc keeps; nothing for a process that is gone.
std::optional<std::string> executableOf(int64_t pid);
bool ownedByThisUser(int64_t pid);
// A process named by its entry where it has one, else by its program.
RunningApplication describeApplication(int64_t pid, const DesktopApplications::Entry* entry);

}  // namespace quillet::platform::linux_desktop
