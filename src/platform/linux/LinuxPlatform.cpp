#include "platform/linux/LinuxPlatform.h"

#include <glib.h>
#include <syslog.h>

#include <cstdlib>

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
#include "platform/linux/WithoutX11.h"
#include "platform/linux/X11Facilities.h"
#include "platform/linux/X11InputSynthesis.h"
#include "platform/linux/X11Pasteboard.h"

namespace quillet::platform::linux_desktop {

namespace {
struct LinuxPlatform final : Platform {
  std::shared_ptr<X11Connection> x11;
};

bool environmentNames(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// What only the X server gives, each said once.
constexpr const char* kXOnlyFacilities[] = {
    "global hot keys",
    "key and mouse synthesis",
    "the screen list, the pointer and the held keys",
    "the running applications and the active one",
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
  // GTK shows on an X display or on a Wayland one; with neither it cannot start.
  const bool gtkHasDisplay = x || environmentNames("WAYLAND_DISPLAY");
  if (!gtkHasDisplay)
    platform->withheld.push_back("web-view windows, the runtime's own menus and the definition window: "
                                 "neither DISPLAY nor WAYLAND_DISPLAY names a display");
  const auto origin = [xScreens] { return xScreens ? xScreens->origin() : Point{}; };
  auto menus = std::make_unique<LinuxMenuPresenter>(log, origin);
  LinuxMenuPresenter* presenter = menus.get();
  InputState* input = platform->input.get();
  auto notifierItems = std::make_unique<LinuxStatusBar>(
      presenter->tracker(),
      [presenter, input](std::shared_ptr<quillet::Menu> menu) {
        presenter->openStatusItemMenu(MenuKind::PopupMenu, std::move(menu), input->pointer());
      },
      log, platform->x11);
  platform->statusBar = std::make_unique<DesktopStatusBar>(
      std::move(notifierItems), platform->x11,
      [presenter, input, origin](MenuKind kind, std::shared_ptr<quillet::Menu> menu, std::optional<Point> rootTopLeft) {
        const Point o = origin();
        const Point at = rootTopLeft ? Point{rootTopLeft->x - o.x, rootTopLeft->y - o.y} : input->pointer();
        presenter->openStatusItemMenu(kind, std::move(menu), at);
      },
      log);
  platform->menus = std::move(menus);
  platform->distributedCenter = std::make_unique<DBusNotificationCenter>(log);
  platform->workspaceCenter = std::make_unique<LinuxWorkspaceCenter>(platform->x11, *platform->workspace, log);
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
