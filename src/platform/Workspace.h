#pragma once
// Running applications and the active one.

#include <cstdint>
#include <functional>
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

// Regular: the applet's windows show in the taskbar and the pager; accessory and prohibited keep
// them out of both.
enum class ActivationPolicy { Regular = 0, Accessory = 1, Prohibited = 2 };

class Workspace {
public:
  virtual ~Workspace() = default;
  // In the system's order.
  virtual std::vector<RunningApplication> runningApplications() = 0;
  // The applet's own process.
  virtual RunningApplication currentApplication() = 0;
  void setActivationPolicy(ActivationPolicy policy) {
    policy_ = policy;
    if (onActivationPolicyChange) onActivationPolicyChange();
  }
  ActivationPolicy activationPolicy() const { return policy_; }

  // Runs after each setActivationPolicy, for whoever shows the applet's windows.
  std::function<void()> onActivationPolicyChange;

private:
  ActivationPolicy policy_ = ActivationPolicy::Regular;
};

}  // namespace quillet::platform
