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
#include "platform/linux/WaylandInputSynthesis.h"
#include "platform/linux/X11Facilities.h"
#include "platform/linux/X11InputSynthesis.h"
#include "platform/linux/X11Pasteboard.h"

namespace quillet::platform::linux_desktop {

namespace {
struct LinuxPlatform final : Platform {
  std::shared_ptr<X11Connection> x11;
  std::shared_ptr<WaylandConnection> wayland;
};

// A Wayland compositor runs the session; an X display there is Xwayland's, which sees only the
// keys that go to X applications.
bool waylandSession() {
  const char* display = getenv("WAYLAND_DISPLAY");
  const char* type = getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::string_view(type) == "wayland");
}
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
  if (waylandSession()) platform->wayland = WaylandConnection::open(log);
  if (platform->wayland) {
    // The screens' union, in desktop coordinates, is the frame the compositor's outputs fill.
    platform->synthesis = WaylandInputSynthesis::make(
        platform->wayland,
        [screens]() -> std::optional<Rect> {
          std::optional<Rect> frame;
          for (const auto& screen : screens->screens()) {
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
        },
        log);
  }
  if (!platform->synthesis && serverTakesMadeUpInput(*x->x)) {
    if (waylandSession())
      log.write("Keys and mouse go to the X server of Xwayland, so they reach X applications only: the compositor "
                "offers no keyboard of the runtime's own (zwp_virtual_keyboard_v1).");
    platform->synthesis = std::make_unique<X11InputSynthesis>(x->x, *screens);
  }
  if (waylandSession())
    platform->hotKeys = std::make_unique<PortalHotKeyRegistry>(log, std::move(x->hotKeys));
  else
    platform->hotKeys = std::move(x->hotKeys);
  auto menus = std::make_unique<LinuxMenuPresenter>(log, [screens] { return screens->origin(); });
  LinuxMenuPresenter* presenter = menus.get();
  InputState* input = platform->input.get();
  auto notifierItems = std::make_unique<LinuxStatusBar>(
      presenter->tracker(),
      [presenter, input](std::shared_ptr<quillet::Menu> menu) {
        presenter->openStatusItemMenu(MenuKind::PopupMenu, std::move(menu), input->pointer());
      },
      log, platform->x11);
  platform->statusBar = std::make_unique<DesktopStatusBar>(
      std::move(notifierItems), x->x,
      [presenter, input, screens](MenuKind kind, std::shared_ptr<quillet::Menu> menu, std::optional<Point> rootTopLeft) {
        const Point origin = screens->origin();
        const Point at = rootTopLeft ? Point{rootTopLeft->x - origin.x, rootTopLeft->y - origin.y} : input->pointer();
        presenter->openStatusItemMenu(kind, std::move(menu), at);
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
