#pragma once
// What the desktop does for the user on request: open URLs and files with their default
// applications, show a file in the file manager, bring an application forward, launch one,
// search. Nothing here goes through a shell.

#include <cstdint>
#include <string>

namespace quillet::platform {

class Launcher {
public:
  virtual ~Launcher() = default;
  // Whether an application was started for it (else a log line says why).
  virtual bool openURL(const std::string& url) = 0;
  virtual bool openFile(const std::string& path) = 0;
  // Shows the file selected in a file-manager window of its folder.
  virtual void selectFile(const std::string& path) = 0;
  virtual void activateApplication(int64_t processIdentifier) = 0;
  // The application of that name (a desktop-file id or the name it shows).
  virtual void launchApplication(const std::string& name) = 0;
  virtual void showSearchResults(const std::string& query) = 0;
};

}  // namespace quillet::platform
