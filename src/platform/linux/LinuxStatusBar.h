#pragma once
// The status item as a StatusNotifierItem on the session bus, with its menu served over
// dbusmenu. Panels (the StatusNotifierWatcher's hosts) draw it and send back activations and
// menu events; the item registers with every watcher that appears and comes back with the bus.

#include <gio/gio.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/SystemLog.h"
#include "library/loop/MainLoop.h"
#include "platform/Geometry.h"
#include "platform/OpenMenuTracker.h"
#include "platform/StatusItemLook.h"
#include "platform/dbus/DBusObject.h"
#include "platform/dbus/SessionBus.h"
#include "platform/linux/DBusMenuExporter.h"
#include "platform/linux/HostMenuWatch.h"
#include "platform/linux/StatusIcons.h"

namespace quillet::platform::linux_desktop {

// The panels' watcher that status items register with; while none runs, the tray shows the item.
inline constexpr const char* kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";

class LinuxStatusBar;

class LinuxStatusBarItem final : public StatusBarItem {
public:
  static constexpr const char* kObjectPath = "/StatusNotifierItem";

  LinuxStatusBarItem(LinuxStatusBar& bar, std::string busName, double length, uint64_t clickMask,
                     StatusItemActions actions);
  ~LinuxStatusBarItem() override;

  // Panels size the item to its icon; the length is kept but changes nothing they show.
  void setLength(double length) override { look_.length = length; }
  void setTitle(const std::string& title) override;
  void setStyledTitle(const StyledText& title) override;
  void setToolTip(const std::string& toolTip) override;
  void setImage(const std::optional<quillet::Image>& image) override;
  void setAlternateImage(const std::optional<quillet::Image>& image) override;
  void setMenu(std::shared_ptr<quillet::Menu> menu) override;
  void popUpMenu(std::shared_ptr<quillet::Menu> menu) override;
  void performClick(StatusClick click) override;

private:
  // Clicks from the bus wait for the main loop, one of each gesture at most: a click that comes
  // while the same one waits adds nothing, however many a peer sends, and one that comes while
  // its script runs waits for it, once.
  void queueClick(StatusClick click);
  static gboolean runQueuedClicks(gpointer self);

  void connected(GDBusConnection* connection);
  void lost();
  void withdraw();
  void registerWithWatcher();
  // Whether panels should open the menu themselves rather than activate the item.
  bool itemIsMenu() const;
  // The icon pixmaps: the image at its shown size, or the title drawn at each host size.
  GVariant* iconPixmaps() const;
  void showTitle();
  // The tooltip set, else the title.
  const std::string& shownToolTip() const;
  // The menu the panel shows now (null when none), with the alternate image while there is one.
  void setShownMenu(std::shared_ptr<quillet::Menu> menu);
  void menuOpened();
  // The panel's menu left the screen; told once no choice has followed (see kChoiceAfterClosing).
  void menuClosed();
  // Tells the closing that waits for a choice now.
  void finishClosing();
  // The panel announced the menu but no pop-up of its showed it.
  void menuNeverShown();
  void itemChosen(quillet::MenuItem& item);

  // The org.kde.StatusNotifierItem interface. Panels have no double click; the middle button
  // (SecondaryActivate) is their second gesture, and scrolling means nothing to an applet.
  static const DBusInterface<LinuxStatusBarItem>& busInterface();
  void activate(GVariant* arguments, GDBusMethodInvocation* invocation);
  void secondaryActivate(GVariant* arguments, GDBusMethodInvocation* invocation);
  void contextMenu(GVariant* arguments, GDBusMethodInvocation* invocation);
  void scroll(GVariant* arguments, GDBusMethodInvocation* invocation);
  static const DBusMethod<LinuxStatusBarItem> kMethods[4];
  // Answers a click at once; it runs later (see queueClick). Keeps the point the panel gives.
  void answerClick(GVariant* arguments, GDBusMethodInvocation* invocation, StatusClick click);
  static void onNameAcquired(GDBusConnection*, const gchar*, gpointer self);
  static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void onWatcherVanished(GDBusConnection*, const gchar*, gpointer self);
  static void onRegistered(GObject* source, GAsyncResult* result, gpointer self);

  LinuxStatusBar& bar_;
  const std::string busName_;
  StatusItemLook look_;
  const uint64_t clickMask_;
  const StatusItemActions actions_;
  std::vector<PixbufPtr> titleIcons_;  // the title drawn for panels that show icons only
  std::shared_ptr<quillet::Menu> shownMenu_;
  std::shared_ptr<quillet::Menu> closingMenu_;  // closed by the panel, waiting for a choice
  Timer closing_;
  DBusMenuExporter menuExport_;
  DBusObject<LinuxStatusBarItem> busObject_;

  // While connected:
  GDBusConnection* connection_ = nullptr;
  guint nameOwner_ = 0;
  guint watcherWatch_ = 0;
  bool nameAcquired_ = false;
  bool watcherPresent_ = false;
  GCancellable* registering_ = nullptr;

  bool clickQueued_[3] = {};  // by StatusClick
  std::optional<Point> clickedAt_;  // where the panel last said the item was clicked
  guint clickSource_ = 0;

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  SessionBus bus_;  // last: it connects at once, and everything it calls back must be ready
};

// Shows a menu of the item at the point of the X root window a panel last gave with a click on
// it (nothing before the first: where the pointer is); panels cannot be asked to open one.
using PopUpAtItem = std::function<void(std::shared_ptr<quillet::Menu>, std::optional<Point> rootPoint)>;

class LinuxStatusBar final : public StatusBar {
public:
  // popUpAtItem: none where no menu can be placed at the item (a Wayland session); panels then
  // show the item's menu themselves. x, when given, tells when a panel's menu leaves the screen
  // for panels that do not say so.
  LinuxStatusBar(OpenMenuTracker& tracker, PopUpAtItem popUpAtItem, SystemLog& log,
                 std::shared_ptr<X11Connection> x = nullptr)
      : tracker_(tracker), popUpAtItem_(std::move(popUpAtItem)), log_(log) {
    if (x) menuWatch_ = std::make_unique<HostMenuWatch>(std::move(x));
  }

  std::unique_ptr<StatusBarItem> addItem(double length, uint64_t clickMask, StatusItemActions actions) override;

private:
  friend class LinuxStatusBarItem;
  // Tells the closing of an item that went while its closing waited for a choice.
  void finishClosingLater(std::shared_ptr<quillet::Menu> menu);

  OpenMenuTracker& tracker_;
  PopUpAtItem popUpAtItem_;
  SystemLog& log_;
  bool noPopUpLogged_ = false;
  // The panel that shows the items is the user's own; nobody else may click them or read them.
  BusCallerCheck callers_{log_, ::getuid()};
  std::unique_ptr<HostMenuWatch> menuWatch_;
  unsigned itemsMade_ = 0;
  Timer orphanedClosing_;
};

}  // namespace quillet::platform::linux_desktop
