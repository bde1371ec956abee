#include "platform/linux/LinuxPlatform.h"

#include <glib.h>
#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/linux/DBusBannerCenter.h"
#include "platform/linux/LinuxAccessibilityBus.h"
#include "platform/linux/DBusNotificationCenter.h"
#include "platform/linux/DesktopStatusBar.h"
#include "platform/linux/GtkDictionaryPanel.h"
#include "platform/linux/LinuxDynamicStore.h"
#include "platform/linux/LinuxLauncher.h"
#include "platform/linux/LinuxMenuPresenter.h"
#include "platform/linux/LinuxWorkspaceCenter.h"
#include "platform/linux/LinuxStatusBar.h"
#include "platform/linux/LinuxWebViews.h"
#include "platform/linux/PortalHotKeyRegistry.h"
#include "platform/linux/PortalInputSynthesis.h"
#include "platform/linux/WaylandInputSynthesis.h"
#include "platform/linux/WaylandScreens.h"
#include "platform/linux/WaylandWorkspace.h"
#include "platform/linux/StatusItemArea.h"
#include "platform/linux/WithoutX11.h"
#include "platform/linux/X11Facilities.h"
#include "platform/linux/X11InputSynthesis.h"
#include "platform/linux/X11Pasteboard.h"

namespace quillet::platform::linux_desktop {

namespace {
struct LinuxPlatform final : Platform {
  std::shared_ptr<X11Connection> x11;
  std::shared_ptr<WaylandConnection> wayland;
};

bool environmentNames(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// A Wayland compositor runs the session; an X display there is Xwayland's, which sees only the
// keys that go to X applications.
bool waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return environmentNames("WAYLAND_DISPLAY") || (type && std::string_view(type) == "wayland");
}

// What only the X server gives, each said once.
constexpr const char* kHotKeys = "global hot keys";
constexpr const char* kSynthesis = "key and mouse synthesis";
constexpr const char* kApplications = "the running applications and the active one";
constexpr const char* kScreens = "the screen list, the pointer and the held keys";
constexpr const char* kPointer = "the pointer and the held keys";
constexpr const char* kXOnlyFacilities[] = {
    kHotKeys,
    kSynthesis,
    kScreens,
    kApplications,
    "the CLIPBOARD and PRIMARY selections",
    "the XEmbed system tray",
};

void fillFromX11(LinuxPlatform& platform, X11Facilities& x, SystemLog& log) {
  platform.x11 = x.x;
  platform.workspace = std::move(x.workspace);
  if (serverTakesMadeUpInput(*x.x)) platform.synthesis = std::make_unique<X11InputSynthesis>(x.x, *x.screens);
  platform.screens = std::move(x.screens);
  platform.input = std::move(x.input);
  platform.hotKeys = std::move(x.hotKeys);
  platform.pasteboard = std::make_unique<X11Pasteboard>(x.x, log);
}

void fillWithoutX11(LinuxPlatform& platform, const RunningApplication& self, const std::string& reason) {
  for (const char* facility : kXOnlyFacilities)
    platform.withheld.push_back(std::string(facility) + ": no X display (" + reason + ")");
  platform.workspace = std::make_unique<NoWindowsWorkspace>(self);
  platform.screens = std::make_unique<NoScreens>();
  platform.input = std::make_unique<NoInputState>();
  platform.hotKeys = std::make_unique<NoHotKeyRegistry>("this session has no global hot keys: no X display (" + reason +
                                                         ")");
  platform.pasteboard = std::make_unique<NoPasteboard>();
}

// The union of the screens' frames, in desktop coordinates: what a Wayland compositor's outputs
// fill, for the made-up pointer.
std::optional<Rect> desktopFrame(Screens& screens) {
  std::optional<Rect> frame;
  for (const auto& screen : screens.screens()) {
    const Rect& r = screen.frame;
    if (!frame) {
      frame = r;
      continue;
    }
    const double right = std::max(frame->x + frame->width, r.x + r.width);
    const double bottom = std::max(frame->y + frame->height, r.y + r.height);
    frame->x = std::min(frame->x, r.x);
    frame->y = std::min(frame->y, r.y);
    frame->width = right - frame->x;
    frame->height = bottom - frame->y;
  }
  return frame;
}

// On a Wayland session keys, mouse and hot keys come from the compositor and the desktop portal
// first; the X server of Xwayland, where there is one, stands behind them.
void fillFromWayland(LinuxPlatform& platform, const RunningApplication& self, SystemLog& log) {
  const auto withdraw = [&](const char* facility) {
    std::erase_if(platform.withheld, [&](const std::string& line) { return line.starts_with(facility); });
  };
  platform.wayland = WaylandConnection::open(log);
  WaylandWorkspace* windows = nullptr;
  if (platform.wayland && platform.wayland->toplevels().offered()) {
    auto workspace = std::make_unique<WaylandWorkspace>(platform.wayland, self);
    windows = workspace.get();
    platform.workspace = std::move(workspace);
    withdraw(kApplications);
  }
  // Without an X server the compositor's outputs are the screens.
  if (platform.wayland && !platform.x11) {
    platform.screens = std::make_unique<WaylandScreens>(platform.wayland);
    std::erase_if(platform.withheld, [](const std::string& line) { return line.starts_with(kScreens); });
    platform.withheld.push_back(std::string(kPointer) + ": Wayland tells no client where the pointer is or what is held");
  }
  Screens* screens = platform.screens.get();
  if (auto keys = WaylandInputSynthesis::make(
          platform.wayland, [screens] { return desktopFrame(*screens); },
          [windows](int64_t pid) { return windows ? windows->applicationIdOf(pid) : std::nullopt; }, log)) {
    platform.synthesis = std::move(keys);
    withdraw(kSynthesis);
  } else {
    // A compositor without a keyboard of the client's own (GNOME, KDE): the desktop portal's, asked
    // for at the first key, else the X server of Xwayland.
    platform.synthesis = std::make_unique<PortalInputSynthesis>(log, std::move(platform.synthesis));
    withdraw(kSynthesis);
  }
  std::unique_ptr<HotKeyRegistry> x = platform.x11 ? std::move(platform.hotKeys) : nullptr;
  platform.hotKeys = std::make_unique<PortalHotKeyRegistry>(log, std::move(x));
  withdraw(kHotKeys);
}

}  // namespace

std::unique_ptr<Platform> makeLinuxPlatform(const RunningApplication& self, SystemLog& log) {
  // Without an X server the session bus still carries the status item, its menu, banners,
  // broadcasts and services; what only X gives is withheld, and said so.
  std::string noX;
  auto x = openX11Facilities(self, log, &noX);
  // Panels keep their settings per item by its Id, the program name: one per applet, not one
  // for every applet of this runtime.
  if (self.bundleIdentifier && !self.bundleIdentifier->empty()) g_set_prgname(self.bundleIdentifier->c_str());
  auto platform = std::make_unique<LinuxPlatform>();
  platform->backendName = "linux";
  LinuxScreens* xScreens = x ? x->screens.get() : nullptr;
  if (x)
    fillFromX11(*platform, *x, log);
  else
    fillWithoutX11(*platform, self, noX);
  if (waylandSession()) fillFromWayland(*platform, self, log);
  // GTK shows on an X display or on a Wayland one; with neither it cannot start.
  const bool gtkHasDisplay = x || environmentNames("WAYLAND_DISPLAY");
  if (!gtkHasDisplay)
    platform->withheld.push_back("web-view windows, the runtime's own menus and the definition window: "
                                 "neither DISPLAY nor WAYLAND_DISPLAY names a display");
  const auto origin = [xScreens] { return xScreens ? xScreens->origin() : Point{}; };
  auto menus = std::make_unique<LinuxMenuPresenter>(log, origin);
  LinuxMenuPresenter* presenter = menus.get();
  InputState* input = platform->input.get();
  X11Connection* x11 = platform->x11.get();
  // A Wayland session gives clients no place on screen to open a menu at: menus would open as
  // windows of their own, away from the panel. Without X there is no item's area to open it at.
  PopUpAtItem popUpAtItem;
  if (x11 && !environmentNames("WAYLAND_DISPLAY"))
    popUpAtItem = [presenter, input, xScreens, x11](std::shared_ptr<quillet::Menu> menu, std::optional<Point> rootPoint) {
      const Point origin = xScreens->origin();
      const Point pointer{input->pointer().x + origin.x, input->pointer().y + origin.y};
      presenter->openStatusItemMenu(MenuKind::PopupMenu, std::move(menu),
                                    statusItemArea(x11, pointer, rootPoint.value_or(pointer)));
    };
  auto notifierItems = std::make_unique<LinuxStatusBar>(presenter->tracker(), std::move(popUpAtItem), log, platform->x11);
  platform->statusBar = std::make_unique<DesktopStatusBar>(
      std::move(notifierItems), platform->x11,
      [presenter](MenuKind kind, std::shared_ptr<quillet::Menu> menu, Rect rootArea) {
        presenter->openStatusItemMenu(kind, std::move(menu), rootArea);
      },
      log);
  platform->menus = std::move(menus);
  platform->distributedCenter = std::make_unique<DBusNotificationCenter>(log);
  auto workspaceCenter = std::make_unique<LinuxWorkspaceCenter>(platform->x11, *platform->workspace, log);
  if (platform->wayland && platform->wayland->toplevels().offered())
    platform->wayland->toplevels().changed = [center = workspaceCenter.get()] { center->windowsChanged(); };
  platform->workspaceCenter = std::move(workspaceCenter);
  platform->dynamicStore = std::make_unique<LinuxDynamicStore>(log);
  platform->banners = std::make_unique<DBusBannerCenter>(self.localizedName.value_or("Quillet"), log);
  platform->launcher = std::make_unique<LinuxLauncher>(platform->x11, log);
  platform->dictionaryPanel = std::make_unique<GtkDictionaryPanel>(log, origin);
  if (gtkHasDisplay) platform->webViews = std::make_unique<LinuxWebViews>(origin, log);
  platform->accessibility = makeLinuxAccessibilityBus(log);
  // On the desktop the log also goes to the system's journal, under the applet's name.
  static const std::string ident = self.localizedName.value_or("quillet");
  openlog(ident.c_str(), LOG_PID, LOG_USER);
  log.addSink([](std::string_view line) { syslog(LOG_NOTICE, "%.*s", int(line.size()), line.data()); });
  for (const auto& line : platform->withheld) log.write("not available in this session: " + line);
  return platform;
}

}  // namespace quillet::platform::linux_desktop
