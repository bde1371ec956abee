#include "platform/linux/LinuxStatusBar.h"

#include <fmt/format.h>
#include <unistd.h>

#include <utility>

namespace quillet::platform::linux_desktop {
namespace {

constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Panels take their menu down before they send the choice made in it: lxqt-panel sends "closed"
// and "clicked" in the same millisecond, and a pop-up's unmapping reaches us before the click
// does. A closing is the script's only once this long has passed without a choice.
constexpr double kChoiceAfterClosingSeconds = 0.25;

// Stands for an icon the item does not have: the property must still answer with a value of its
// declared type.
GVariant* noPixmaps() { return iconPixmapsVariant(nullptr); }

}  // namespace

LinuxStatusBarItem::LinuxStatusBarItem(LinuxStatusBar& bar, std::string busName, double length, uint64_t clickMask,
                                       StatusItemActions actions)
    : bar_(bar),
      busName_(std::move(busName)),
      clickMask_(clickMask),
      actions_(std::move(actions)),
      menuExport_({[this] { menuOpened(); }, [this] { menuClosed(); },
                   [this](quillet::MenuItem& item) { itemChosen(item); }},
                  bar.callers_),
      busObject_(*this, busInterface(), kObjectPath, bar.callers_),
      bus_(
          bar.log_, [this](GDBusConnection* connection) { connected(connection); }, [this] { lost(); }) {
  look_.length = length;
}

// A row's arguments are also what its handler reads (argumentsFormat checks them while compiling).
constexpr DBusMethod<LinuxStatusBarItem> LinuxStatusBarItem::kMethods[4] = {
    {"ContextMenu", "i x, i y", "", &LinuxStatusBarItem::contextMenu},
    {"Activate", "i x, i y", "", &LinuxStatusBarItem::activate},
    {"SecondaryActivate", "i x, i y", "", &LinuxStatusBarItem::secondaryActivate},
    {"Scroll", "i delta, s orientation", "", &LinuxStatusBarItem::scroll},
};

const DBusInterface<LinuxStatusBarItem>& LinuxStatusBarItem::busInterface() {
  using Item = LinuxStatusBarItem;
  static const DBusSignal signals[] = {
      {"NewTitle", ""},
      {"XAyatanaNewLabel", "s label, s guide"},
      {"NewIcon", ""},
      {"NewAttentionIcon", ""},
      {"NewOverlayIcon", ""},
      {"NewToolTip", ""},
      {"NewStatus", "s status"},
  };
  static const auto text = [](const char* value) { return g_variant_new_string(value); };
  static const DBusProperty<Item> properties[] = {
      {"Category", "s", [](const Item&) { return text("ApplicationStatus"); }},
      {"Id", "s", [](const Item&) { return text(g_get_prgname() ? g_get_prgname() : "quillet"); }},
      {"Title", "s", [](const Item& item) { return text(item.look_.title.c_str()); }},
      {"Status", "s", [](const Item&) { return text("Active"); }},
      {"WindowId", "i", [](const Item&) { return g_variant_new_int32(0); }},
      {"IconName", "s", [](const Item&) { return text(""); }},
      {"IconPixmap", "a(iiay)", [](const Item& item) { return item.iconPixmaps(); }},
      {"OverlayIconName", "s", [](const Item&) { return text(""); }},
      {"OverlayIconPixmap", "a(iiay)", [](const Item&) { return noPixmaps(); }},
      {"AttentionIconName", "s", [](const Item&) { return text(""); }},
      {"AttentionIconPixmap", "a(iiay)", [](const Item&) { return noPixmaps(); }},
      {"AttentionMovieName", "s", [](const Item&) { return text(""); }},
      {"IconThemePath", "s", [](const Item&) { return text(""); }},
      {"ToolTip", "(sa(iiay)ss)",
       [](const Item& item) {
         return g_variant_new("(s@a(iiay)ss)", "", noPixmaps(), item.shownToolTip().c_str(), "");
       }},
      {"ItemIsMenu", "b", [](const Item& item) { return g_variant_new_boolean(item.itemIsMenu()); }},
      // Always a menu that answers, empty while the item has none: panels that are given
      // "/NO_DBUSMENU" ask it for its version again and again.
      {"Menu", "o", [](const Item&) { return g_variant_new_object_path(DBusMenuExporter::kObjectPath); }},
      {"XAyatanaLabel", "s", [](const Item& item) { return text(item.look_.title.c_str()); }},
      {"XAyatanaLabelGuide", "s", [](const Item&) { return text(""); }},
  };
  static const DBusInterface<Item> interface("org.kde.StatusNotifierItem", kMethods, signals, properties);
  return interface;
}

LinuxStatusBarItem::~LinuxStatusBarItem() {
  *alive_ = false;
  if (clickSource_) g_source_remove(clickSource_);
  // A closing that waits for a choice is told all the same, from the loop: the script may be
  // removing the item right now.
  if (closingMenu_) bar_.finishClosingLater(std::move(closingMenu_));
  withdraw();
}

// --- What the item shows

void LinuxStatusBarItem::setTitle(const std::string& title) {
  look_.title = title;
  // A plain title replaces a styled one, so the old styling must not linger beside it.
  look_.styledTitle.reset();
  showTitle();
}

void LinuxStatusBarItem::setStyledTitle(const StyledText& title) {
  // Panels show plain text only.
  look_.styledTitle = title;
  look_.title = title.plain();
  showTitle();
}

void LinuxStatusBarItem::showTitle() {
  titleIcons_.clear();
  for (int size : kHostIconSizes)
    if (PixbufPtr icon = renderTitleIcon(look_.title, size, size)) titleIcons_.push_back(std::move(icon));
  busObject_.emitSignal("NewTitle");
  // Panels that show a label beside the icon (the Ayatana extension) show the title as text, at
  // their own size; some hear of it only through the properties' change.
  busObject_.emitSignal("XAyatanaNewLabel", g_variant_new("(ss)", look_.title.c_str(), ""));
  if (look_.toolTip.empty()) busObject_.emitSignal("NewToolTip");
  busObject_.emitPropertiesChanged({"Title", "XAyatanaLabel", "ToolTip"});
  if (!look_.image) busObject_.emitSignal("NewIcon");
}

void LinuxStatusBarItem::setToolTip(const std::string& toolTip) {
  look_.toolTip = toolTip;
  busObject_.emitSignal("NewToolTip");
  busObject_.emitPropertiesChanged({"ToolTip"});
}

const std::string& LinuxStatusBarItem::shownToolTip() const {
  // The title drawn into a small square icon is hard to read; hovering shows it whole.
  return look_.toolTip.empty() ? look_.title : look_.toolTip;
}

void LinuxStatusBarItem::setImage(const std::optional<quillet::Image>& image) {
  look_.image = image;
  busObject_.emitSignal("NewIcon");
}

void LinuxStatusBarItem::setAlternateImage(const std::optional<quillet::Image>& image) {
  look_.alternateImage = image;
  // The alternate image is seen only while the menu is open, so at other times there is nothing to
  // announce.
  if (shownMenu_) busObject_.emitSignal("NewIcon");
}

void LinuxStatusBarItem::setMenu(std::shared_ptr<quillet::Menu> menu) {
  const bool hadMenu = look_.menu != nullptr;
  const bool wasMenu = itemIsMenu();
  look_.menu = menu;
  menuExport_.setMenu(std::move(menu));
  // Swapping one menu for another changes neither property, as the object path stays the same.
  // Going from no menu to a menu, or back, is announced.
  if (hadMenu != (look_.menu != nullptr) || wasMenu != itemIsMenu()) busObject_.emitPropertiesChanged({"Menu", "ItemIsMenu"});
}

bool LinuxStatusBarItem::itemIsMenu() const {
  // A right-click action needs the panel to leave the menu to us, where we can show it.
  return look_.menu && (!actions_.rightClick || !bar_.popUpAtItem_);
}

// The alternate image wins while the menu is shown, then the image, then the icons drawn from the
// title.
GVariant* LinuxStatusBarItem::iconPixmaps() const {
  if (shownMenu_ && look_.alternateImage) return iconPixmapsVariant(pixelsAtShownSize(*look_.alternateImage).get());
  if (look_.image) return iconPixmapsVariant(pixelsAtShownSize(*look_.image).get());
  return iconPixmapsVariant(titleIcons_);
}

// --- Clicks and menus

void LinuxStatusBarItem::popUpMenu(std::shared_ptr<quillet::Menu> menu) {
  if (auto popUp = bar_.popUpAtItem_) return popUp(std::move(menu), clickedAt_);
  if (!bar_.noPopUpLogged_)
    bar_.log_.write("A menu cannot be popped up at the status item on this session; the panel shows the item's menu");
  bar_.noPopUpLogged_ = true;
}

void LinuxStatusBarItem::performClick(StatusClick click) {
  // A menu takes the place of the action for left and double clicks, while a right click goes to
  // the action even when there is a menu.
  if (click != StatusClick::Right && look_.menu) {
    // A panel told that the item is its menu has opened it already.
    if (!itemIsMenu()) popUpMenu(look_.menu);
    return;
  }
  // Panels report whole clicks only, which a mask asking for the press or the release takes.
  sendClickAction(actions_, clickMask_, click);
}

void LinuxStatusBarItem::queueClick(StatusClick click) {
  // A flag, not a count: three left clicks that arrive before the main loop gets round to them run
  // as one.
  clickQueued_[size_t(click)] = true;
  if (!clickSource_) clickSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, &LinuxStatusBarItem::runQueuedClicks, this, nullptr);
}

gboolean LinuxStatusBarItem::runQueuedClicks(gpointer self) {
  auto* item = static_cast<LinuxStatusBarItem*>(self);
  // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first. A click during the
  // run can then queue a new source, and the destructor will not remove one that is already
  // finished.
  item->clickSource_ = 0;
  // This copy of the flag outlives the item, so it can still be read after a click has destroyed
  // it.
  const std::shared_ptr<bool> alive = item->alive_;
  // Clicks of different kinds run in this fixed order, whatever order they came in.
  for (StatusClick click : {StatusClick::Left, StatusClick::Double, StatusClick::Right}) {
    // Cleared before the script runs, so that a click during it is queued again, once.
    if (!std::exchange(item->clickQueued_[size_t(click)], false)) continue;
    item->performClick(click);
    if (!*alive) break;  // the script removed the item
  }
  return G_SOURCE_REMOVE;
}

void LinuxStatusBarItem::setShownMenu(std::shared_ptr<quillet::Menu> menu) {
  // Only the step between some menu and none counts, since the icon depends on whether a menu is
  // shown and not on which one.
  const bool changed = (shownMenu_ != nullptr) != (menu != nullptr);
  shownMenu_ = std::move(menu);
  if (changed && look_.alternateImage) busObject_.emitSignal("NewIcon");
}

void LinuxStatusBarItem::menuOpened() {
  const std::shared_ptr<quillet::Menu> menu = look_.menu;
  // Panels announce an opening more than once (AboutToShow, then the "opened" event).
  if (!menu || (shownMenu_ == menu && bar_.tracker_.isOpen(*menu))) return;
  // The menu closed before opens again: that closing came without a choice. Runs script, which
  // may remove this item.
  const std::shared_ptr<bool> alive = alive_;
  finishClosing();
  if (!*alive || look_.menu != menu) return;
  setShownMenu(menu);
  if (bar_.menuWatch_)
    bar_.menuWatch_->watch([this, alive] {
      if (*alive) menuClosed();
    }, [this, alive] {
      if (*alive) menuNeverShown();
    });
  // Last: closing a menu open elsewhere runs script, which may remove this item.
  bar_.tracker_.open({MenuKind::Menu, std::nullopt, menu});
}

void LinuxStatusBarItem::menuClosed() {
  if (bar_.menuWatch_) bar_.menuWatch_->stop();
  std::shared_ptr<quillet::Menu> menu = std::move(shownMenu_);
  setShownMenu(nullptr);
  if (!menu || !bar_.tracker_.isOpen(*menu)) return;
  closingMenu_ = std::move(menu);
  closing_.start(kChoiceAfterClosingSeconds, false, [this] { finishClosing(); });
}

void LinuxStatusBarItem::menuNeverShown() {
  const std::shared_ptr<quillet::Menu> menu = std::move(shownMenu_);
  setShownMenu(nullptr);
  if (menu && bar_.tracker_.isOpen(*menu)) bar_.tracker_.forgetUnshownMenu();
}

void LinuxStatusBarItem::finishClosing() {
  closing_.stop();
  const std::shared_ptr<quillet::Menu> menu = std::move(closingMenu_);
  if (menu && bar_.tracker_.isOpen(*menu)) bar_.tracker_.closeMenu();
}

void LinuxStatusBarItem::itemChosen(quillet::MenuItem& item) {
  if (bar_.menuWatch_) bar_.menuWatch_->stop();
  // The closing the panel sent first was for this choice.
  closing_.stop();
  closingMenu_.reset();
  setShownMenu(nullptr);
  bar_.tracker_.choose(item);
}

// --- The bus

void LinuxStatusBarItem::connected(GDBusConnection* connection) {
  // The item holds a reference of its own, because registration and withdrawal use the connection
  // after this callback has returned. withdraw gives it back.
  connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  // Both objects are exported before the name is asked for, so a panel that hears of the name
  // finds something that answers.
  busObject_.exportOn(connection);
  menuExport_.exportOn(connection);
  registering_ = g_cancellable_new();
  // The name and the watcher are reported by separate callbacks in no fixed order; each of them
  // tries to register.
  nameOwner_ = g_bus_own_name_on_connection(connection, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                            &LinuxStatusBarItem::onNameAcquired, nullptr, this, nullptr);
  watcherWatch_ = g_bus_watch_name_on_connection(connection, kStatusNotifierWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 &LinuxStatusBarItem::onWatcherAppeared,
                                                 &LinuxStatusBarItem::onWatcherVanished, this, nullptr);
}

void LinuxStatusBarItem::withdraw() {
  // A null connection means not connected or already withdrawn, so this can be called again from
  // the destructor after the bus was lost.
  if (!connection_) return;
  // Comes first, so that a registration still in flight finishes as cancelled and its callback
  // leaves the item alone.
  g_cancellable_cancel(registering_);
  g_clear_object(&registering_);
  // The watch and the name carry plain pointers to this item, so both are given up before the rest
  // is taken apart.
  g_bus_unwatch_name(watcherWatch_);
  g_bus_unown_name(nameOwner_);
  menuExport_.unexport();
  busObject_.unexport();
  watcherWatch_ = nameOwner_ = 0;
  // Cleared so that a later connection starts afresh and does not register before its own name and
  // watcher are reported.
  nameAcquired_ = watcherPresent_ = false;
  g_clear_object(&connection_);
}

void LinuxStatusBarItem::lost() {
  withdraw();
  // The panel that showed the menu is gone with the bus: no choice can follow.
  menuClosed();
  finishClosing();
}

void LinuxStatusBarItem::registerWithWatcher() {
  // Whichever of the two comes second passes this test and sends the call. A watcher that restarts
  // passes it again, which registers the item with the new one.
  if (!nameAcquired_ || !watcherPresent_) return;
  g_dbus_connection_call(connection_, kStatusNotifierWatcherName, kWatcherPath, kStatusNotifierWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, registering_,
                         &LinuxStatusBarItem::onRegistered, this);
}

void LinuxStatusBarItem::onNameAcquired(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<LinuxStatusBarItem*>(self);
  item->nameAcquired_ = true;
  item->registerWithWatcher();
}

void LinuxStatusBarItem::onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* item = static_cast<LinuxStatusBarItem*>(self);
  item->watcherPresent_ = true;
  item->registerWithWatcher();
}

void LinuxStatusBarItem::onWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<LinuxStatusBarItem*>(self);
  // Where the item is shown without one is told by the desktop's status bar, which knows the trays.
  item->watcherPresent_ = false;
}

void LinuxStatusBarItem::onRegistered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  // Either a reply or an error comes back, and each must be freed; the item is reached only on the
  // path where it still exists.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  // Cancelled when the item went or lost its connection; it is not to be touched then.
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    static_cast<LinuxStatusBarItem*>(self)->bar_.log_.write(
        fmt::format("The StatusNotifierWatcher refused the status item: {}", error->message));
  g_error_free(error);
}

void LinuxStatusBarItem::answerClick(GVariant* arguments, GDBusMethodInvocation* invocation, StatusClick click) {
  gint32 x = 0, y = 0;
  // The three clicks take the same arguments.
  g_variant_get(arguments, argumentsFormat(kMethods, "Activate", "(ii)"), &x, &y);
  // Some panels give no point (0, 0); the pointer is then where the item is.
  clickedAt_ = x || y ? std::optional<Point>(Point{double(x), double(y)}) : std::nullopt;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  queueClick(click);
}

void LinuxStatusBarItem::activate(GVariant* arguments, GDBusMethodInvocation* invocation) {
  answerClick(arguments, invocation, StatusClick::Left);
}

void LinuxStatusBarItem::secondaryActivate(GVariant* arguments, GDBusMethodInvocation* invocation) {
  answerClick(arguments, invocation, StatusClick::Double);
}

void LinuxStatusBarItem::contextMenu(GVariant* arguments, GDBusMethodInvocation* invocation) {
  answerClick(arguments, invocation, StatusClick::Right);
}

void LinuxStatusBarItem::scroll(GVariant*, GDBusMethodInvocation* invocation) {
  // Scrolling has no action here, but the call is still answered, or the panel would wait until it
  // times out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void LinuxStatusBar::finishClosingLater(std::shared_ptr<quillet::Menu> menu) {
  orphanedClosing_.start(0, false, [this, menu = std::move(menu)] {
    if (tracker_.isOpen(*menu)) tracker_.closeMenu();
  });
}

std::unique_ptr<StatusBarItem> LinuxStatusBar::addItem(double length, uint64_t clickMask, StatusItemActions actions) {
  // The process id keeps names apart between processes and the counter within one: in process
  // 4242, with three items already made, the next is "org.kde.StatusNotifierItem-4242-4". Numbers
  // are not used again after an item goes.
  std::string busName = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++itemsMade_);
  return std::make_unique<LinuxStatusBarItem>(*this, std::move(busName), length, clickMask, std::move(actions));
}

}  // namespace quillet::platform::linux_desktop
