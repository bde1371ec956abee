#pragma once
// The headless backend: every facility kept as state in memory, set and inspected by tests and
// by the control channel's `set` operation. Deterministic: nothing here reads the real desktop.

#include <memory>
#include <optional>
#include <vector>

#include "platform/Platform.h"

namespace quillet::platform::headless {

class HeadlessWorkspace final : public Workspace {
public:
  explicit HeadlessWorkspace(RunningApplication self) : self_(std::move(self)) {}
  std::vector<RunningApplication> runningApplications() override { return applications_; }
  RunningApplication currentApplication() override { return self_; }

  void setApplications(std::vector<RunningApplication> applications) { applications_ = std::move(applications); }
  // Marks the application with this bundle identifier active (nothing: none is).
  void setActive(const std::optional<std::string>& bundleIdentifier);

private:
  RunningApplication self_;
  std::vector<RunningApplication> applications_;
};

class HeadlessScreens final : public Screens {
public:
  std::vector<ScreenInfo> screens() override { return screens_; }
  double menuBarHeight() override { return 24; }
  void setScreens(std::vector<ScreenInfo> screens) { screens_ = std::move(screens); }

private:
  // One 1440 x 900 screen with a 24-pixel panel on top.
  std::vector<ScreenInfo> screens_{{{0, 0, 1440, 900}, {0, 24, 1440, 876}}};
};

class HeadlessInputState final : public InputState {
public:
  Point pointer() override { return pointer_; }
  uint64_t modifierFlags() override { return flags_; }
  bool keyDown(int keyCode) override;
  bool mouseButtonDown(int button) override;

  void setPointer(Point p) { pointer_ = p; }
  void setModifierFlags(uint64_t flags) { flags_ = flags; }
  void setKeysDown(std::vector<int> keyCodes) { keys_ = std::move(keyCodes); }
  void setButtonsDown(std::vector<int> buttons) { buttons_ = std::move(buttons); }

private:
  Point pointer_;
  uint64_t flags_ = 0;
  std::vector<int> keys_, buttons_;
};

// Keeps the text of each selection: what the applet placed there, or what the driver did as
// another program.
class HeadlessPasteboard final : public Pasteboard {
public:
  void setText(Selection selection, const std::string& text) override { slot(selection) = text; }
  std::optional<std::string> text(Selection selection) override { return slot(selection); }

private:
  std::optional<std::string>& slot(Selection selection) {
    return selection == Selection::Clipboard ? clipboard_ : primary_;
  }
  std::optional<std::string> clipboard_, primary_;
};

// A complete headless platform; self describes the applet's own process.
std::unique_ptr<Platform> makeHeadlessPlatform(RunningApplication self);

}  // namespace quillet::platform::headless
