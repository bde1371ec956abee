#pragma once
// The desktop's facilities that only an X server gives, where there is none (a server, a user
// service, a Wayland session without Xwayland): no screens, no pointer or held keys, no window
// list to name running applications by, no global hot keys and no selections. The rest of the
// desktop backend runs on the session bus without them.

#include <optional>
#include <string>
#include <vector>

#include "platform/HotKeyRegistry.h"
#include "platform/Pasteboard.h"
#include "platform/InputState.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"

namespace quillet::platform::linux_desktop {

class NoScreens final : public Screens {
public:
  std::vector<ScreenInfo> screens() override { return {}; }
  double menuBarHeight() override { return 0; }
};

// The pointer at the origin, nothing held.
class NoInputState final : public InputState {
public:
  Point pointer() override { return {}; }
  uint64_t modifierFlags() override { return 0; }
  bool keyDown(int) override { return false; }
  bool mouseButtonDown(int) override { return false; }
};

// No application is listed or active: without a window list nothing tells which process is one.
class NoWindowsWorkspace final : public Workspace {
public:
  explicit NoWindowsWorkspace(RunningApplication self) : self_(std::move(self)) {}
  std::vector<RunningApplication> runningApplications() override { return {}; }
  RunningApplication currentApplication() override { return self_; }

private:
  RunningApplication self_;
};

class NoHotKeyRegistry final : public HotKeyRegistry {
public:
  explicit NoHotKeyRegistry(std::string reason) : reason_(std::move(reason)) {}
  bool registerHotKey(uint32_t, std::string_view, uint16_t, uint32_t) override { return false; }
  void unregisterHotKey(uint32_t) override {}
  std::unique_ptr<KeyboardLayout> currentKeyboardLayout() override { return nullptr; }
  std::optional<std::string> unavailableReason() const override { return reason_; }

private:
  std::string reason_;
};

// Text placed on the CLIPBOARD reaches no one; nothing is ever selected.
class NoPasteboard final : public Pasteboard {
public:
  void setText(Selection, const std::string&) override {}
  std::optional<std::string> text(Selection) override { return std::nullopt; }
};

}  // namespace quillet::platform::linux_desktop
