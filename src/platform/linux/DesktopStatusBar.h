#pragma once
// The status item on whichever host the desktop runs: a StatusNotifierItem for panels that run a
// StatusNotifierWatcher, and an icon in the XEmbed system tray while no watcher is on the session
// bus. A watcher that starts later takes the item over (the icon leaves the tray); one that goes
// hands it back. The StatusNotifierItem stays on the bus throughout, ready for a watcher.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "library/SystemLog.h"
#include "library/loop/MainLoop.h"
#include "platform/Geometry.h"
#include "platform/MenuPresenter.h"
#include "platform/StatusBar.h"
#include "platform/dbus/SessionBus.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/XEmbedTrayIcon.h"

namespace quillet::platform::linux_desktop {

class DesktopStatusBar;

class DesktopStatusItem final : public StatusBarItem {
public:
  DesktopStatusItem(DesktopStatusBar& bar, std::unique_ptr<StatusBarItem> notifierItem, uint64_t clickMask,
                    StatusItemActions actions);
  ~DesktopStatusItem() override;

  void setLength(double length) override { notifierItem_->setLength(length); }
  void setTitle(const std::string& title) override;
  void setStyledTitle(const StyledText& title) override;
  void setToolTip(const std::string& toolTip) override { notifierItem_->setToolTip(toolTip); }
  void setImage(const std::optional<quillet::Image>& image) override;
  void setAlternateImage(const std::optional<quillet::Image>& image) override {
    notifierItem_->setAlternateImage(image);
  }
  void setMenu(std::shared_ptr<quillet::Menu> menu) override;
  void popUpMenu(std::shared_ptr<quillet::Menu> menu) override;
  void performClick(StatusClick click) override;

  // Shows the item in the tray or leaves it to the watcher, as the bar says now.
  void chooseHost();
  // The icon in the tray; null while a watcher shows the item.
  const XEmbedTrayIcon* trayIcon() const { return trayIcon_.get(); }

private:
  bool inTray() const { return trayIcon_ && trayIcon_->docked(); }
  void trayButton(unsigned button, bool pressed);
  void trayClick(StatusClick click);
  void openMenuAtIcon(MenuKind kind, std::shared_ptr<quillet::Menu> menu);

  DesktopStatusBar& bar_;
  std::unique_ptr<StatusBarItem> notifierItem_;
  const uint64_t clickMask_;
  const StatusItemActions actions_;
  TrayPicture picture_;
  std::shared_ptr<quillet::Menu> menu_;
  std::unique_ptr<XEmbedTrayIcon> trayIcon_;
  bool pressedInTray_[4] = {};  // buttons 1 to 3 pressed on the icon and not yet released
};

class DesktopStatusBar final : public StatusBar {
public:
  // Opens a menu of the status item beside its area of the X root window.
  using OpenMenuAt = std::function<void(MenuKind, std::shared_ptr<quillet::Menu>, Rect rootArea)>;

  // notifierItems makes the StatusNotifierItems.
  DesktopStatusBar(std::unique_ptr<StatusBar> notifierItems, std::shared_ptr<X11Connection> x, OpenMenuAt openMenuAt,
                   SystemLog& log);
  ~DesktopStatusBar() override;

  std::unique_ptr<StatusBarItem> addItem(double length, uint64_t clickMask, StatusItemActions actions) override;

private:
  friend class DesktopStatusItem;
  enum class Watcher { Unknown, Present, Absent };
  // Where the items are shown; told in one log line whenever it changes.
  enum class Place { Unknown, Watcher, Tray, Nowhere };
  void setWatcher(Watcher watcher);
  void reportPlace();
  // Trays dock and drop icons on their own time: the place is looked at again after the icons
  // have seen the tray's event.
  void onEvent(const _XEvent& event);
  void connected(GDBusConnection* connection);
  static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void onWatcherVanished(GDBusConnection*, const gchar*, gpointer self);

  std::unique_ptr<StatusBar> notifierItems_;
  std::shared_ptr<X11Connection> x_;
  OpenMenuAt openMenuAt_;
  std::vector<DesktopStatusItem*> items_;
  Watcher watcher_ = Watcher::Unknown;
  guint watch_ = 0;
  Timer undecided_;
  SystemLog& log_;
  Place place_ = Place::Unknown;
  Timer placeCheck_;
  uint64_t listener_ = 0;
  SessionBus bus_;  // last: it connects at once, and everything it calls back must be ready
};

}  // namespace quillet::platform::linux_desktop
