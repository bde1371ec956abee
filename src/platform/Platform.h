#pragma once
// The desktop as core code sees it: one interface per facility, provided by a backend.

#include <memory>
#include <string>
#include <vector>

#include "platform/Accessibility.h"
#include "platform/Banners.h"
#include "platform/Broadcasts.h"
#include "platform/DictionaryPanel.h"
#include "platform/HotKeyRegistry.h"
#include "platform/InputSynthesis.h"
#include "platform/Launcher.h"
#include "platform/MenuPresenter.h"
#include "platform/Pasteboard.h"
#include "platform/InputState.h"
#include "platform/Screens.h"
#include "platform/StatusBar.h"
#include "platform/WebViews.h"
#include "platform/Workspace.h"

namespace quillet::platform {

struct Platform {
  virtual ~Platform() = default;
  std::string backendName;  // "headless" or "linux"
  // The facilities this session cannot give, one line each ("global hot keys: ... no X display"):
  // the backend logs them when it starts, and the runtime says them again to whoever listens
  // for diagnostics.
  std::vector<std::string> withheld;
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<Screens> screens;
  std::unique_ptr<InputState> input;
  // Nothing where the desktop takes no made-up input.
  std::unique_ptr<InputSynthesis> synthesis;
  std::unique_ptr<MenuPresenter> menus;  // before statusBar, which shows its menus through it
  std::unique_ptr<StatusBar> statusBar;
  std::unique_ptr<HotKeyRegistry> hotKeys;
  std::unique_ptr<NotificationCenter> distributedCenter;
  std::unique_ptr<NotificationCenter> workspaceCenter;
  std::unique_ptr<DynamicStore> dynamicStore;
  std::unique_ptr<BannerCenter> banners;
  std::unique_ptr<Launcher> launcher;
  std::unique_ptr<Pasteboard> pasteboard;
  std::unique_ptr<DictionaryPanel> dictionaryPanel;
  std::unique_ptr<WebViews> webViews;  // none where pages cannot be shown
  // Nothing where no accessibility bus can be reached.
  std::unique_ptr<AccessibilityBus> accessibility;
};

}  // namespace quillet::platform
