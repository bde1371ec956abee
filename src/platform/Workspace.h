#pragma once
// Running applications and the active one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::platform {

struct RunningApplication {
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;  // the desktop-file id on Linux
  int64_t processIdentifier = 0;
  std::optional<std::string> bundlePath;  // the application's bundle or executable path
  bool active = false;
  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

enum class ActivationPolicy { Regular = 0, Accessory = 1, Prohibited = 2 };

class Workspace {
public:
  virtual ~Workspace() = default;
  // In the system's order.
  virtual std::vector<RunningApplication> runningApplications() = 0;
  // The applet's own process.
  virtual RunningApplication currentApplication() = 0;
  virtual void setActivationPolicy(ActivationPolicy policy) = 0;
  virtual ActivationPolicy activationPolicy() const = 0;
};

}  // namespace quillet::platform
