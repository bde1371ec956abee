#include "platform/linux/LinuxPlatform.h"

#include <glib.h>
#include <cstdlib>
#include <syslog.h>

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
#include "platform/linux/StatusItemArea.h"
#include "platform/linux/X11Facilities.h"
#include "platform/linux/X11InputSynthesis.h"
#include "platform/linux/X11Pasteboard.h"

namespace quillet::platform::linux_desktop {

namespace {
struct LinuxPlatform final : Platform {
  std::shared_ptr<X11Connection> x11;
};
}  // namespace

std::unique_ptr<Platform> makeLinuxPlatform(const RunningApplication& self, SystemLog& log, std::string* error) {
  auto x = openX11Facilities(self, log, error);
  if (!x) return nullptr;
  // Panels keep their settings per item by its Id, the program name: one per applet, not one
  // for every applet of this runtime.
  if (self.bundleIdentifier && !self.bundleIdentifier->empty()) g_set_prgname(self.bundleIdentifier->c_str());
  auto platform = std::make_unique<LinuxPlatform>();
  platform->backendName = "linux";
  platform->x11 = x->x;
  platform->workspace = std::move(x->workspace);
  LinuxScreens* screens = x->screens.get();
  platform->screens = std::move(x->screens);
  platform->input = std::move(x->input);
  if (serverTakesMadeUpInput(*x->x)) platform->synthesis = std::make_unique<X11InputSynthesis>(x->x, *screens);
  platform->hotKeys = std::move(x->hotKeys);
  auto menus = std::make_unique<LinuxMenuPresenter>(log, [screens] { return screens->origin(); });
  LinuxMenuPresenter* presenter = menus.get();
  InputState* input = platform->input.get();
  X11Connection* x11 = x->x.get();
  // A Wayland session gives clients no place on screen to open a menu at: menus would open as
  // windows of their own, away from the panel.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  PopUpAtItem popUpAtItem;
  if (!wayland || !*wayland)
    popUpAtItem = [presenter, input, screens, x11](std::shared_ptr<quillet::Menu> menu, std::optional<Point> rootPoint) {
      const Point origin = screens->origin();
      const Point pointer{input->pointer().x + origin.x, input->pointer().y + origin.y};
      presenter->openStatusItemMenu(MenuKind::PopupMenu, std::move(menu),
                                    statusItemArea(x11, pointer, rootPoint.value_or(pointer)));
    };
  auto notifierItems = std::make_unique<LinuxStatusBar>(presenter->tracker(), std::move(popUpAtItem), log, platform->x11);
  platform->statusBar = std::make_unique<DesktopStatusBar>(
      std::move(notifierItems), x->x,
      [presenter](MenuKind kind, std::shared_ptr<quillet::Menu> menu, Rect rootArea) {
        presenter->openStatusItemMenu(kind, std::move(menu), rootArea);
      },
      log);
  platform->menus = std::move(menus);
  platform->distributedCenter = std::make_unique<DBusNotificationCenter>(log);
  platform->workspaceCenter = std::make_unique<LinuxWorkspaceCenter>(x->x, *platform->workspace, log);
  platform->dynamicStore = std::make_unique<LinuxDynamicStore>(log);
  platform->banners = std::make_unique<DBusBannerCenter>(self.localizedName.value_or("Quillet"), log);
  platform->launcher = std::make_unique<LinuxLauncher>(x->x, log);
  platform->pasteboard = std::make_unique<X11Pasteboard>(x->x, log);
  platform->dictionaryPanel = std::make_unique<GtkDictionaryPanel>(log, [screens] { return screens->origin(); });
  platform->webViews = std::make_unique<LinuxWebViews>([screens] { return screens->origin(); }, log);
  platform->accessibility = makeLinuxAccessibilityBus(log);
  // On the desktop the log also goes to the system's journal, under the applet's name.
  static const std::string ident = self.localizedName.value_or("quillet");
  openlog(ident.c_str(), LOG_PID, LOG_USER);
  log.addSink([](std::string_view line) { syslog(LOG_NOTICE, "%.*s", int(line.size()), line.data()); });
  return platform;
}

}  // namespace quillet::platform::linux_desktop
