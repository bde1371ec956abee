#include "platform/linux/LinuxStatusBar.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace quillet::platform::linux_desktop {
namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// What hosts take for "this item has no dbusmenu".

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="XAyatanaNewLabel">
      <arg name="label" type="s"/>
      <arg name="guide" type="s"/>
    </signal>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interfaceInfo() {
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

GVariant* noPixmaps() { return iconPixmapsVariant(nullptr); }

}  // namespace

LinuxStatusBarItem::LinuxStatusBarItem(LinuxStatusBar& bar, std::string busName, double length, uint64_t clickMask,
                                       StatusItemActions actions)
    : bar_(bar),
      busName_(std::move(busName)),
      clickMask_(clickMask),
      actions_(std::move(actions)),
      menuExport_({[this] { menuOpened(); }, [this] { menuClosed(); },
                   [this](quillet::MenuItem& item) { itemChosen(item); }}),
      bus_(
          bar.log_, [this](GDBusConnection* connection) { connected(connection); }, [this] { lost(); }) {
  look_.length = length;
}

LinuxStatusBarItem::~LinuxStatusBarItem() {
  *alive_ = false;
  if (clickSource_) g_source_remove(clickSource_);
  withdraw();
}

// --- What the item shows

void LinuxStatusBarItem::setTitle(const std::string& title) {
  look_.title = title;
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
    if (PixbufPtr icon = renderSquareTitleIcon(look_.title, size)) titleIcons_.push_back(std::move(icon));
  emit("NewTitle");
  // Panels that show a label beside the icon (the Ayatana extension) show the title as text.
  emit("XAyatanaNewLabel", g_variant_new("(ss)", look_.title.c_str(), ""));
  if (!look_.image) emit("NewIcon");
}

void LinuxStatusBarItem::setToolTip(const std::string& toolTip) {
  look_.toolTip = toolTip;
  emit("NewToolTip");
}

void LinuxStatusBarItem::setImage(const std::optional<quillet::Image>& image) {
  look_.image = image;
  emit("NewIcon");
}

void LinuxStatusBarItem::setAlternateImage(const std::optional<quillet::Image>& image) {
  look_.alternateImage = image;
  if (shownMenu_) emit("NewIcon");
}

void LinuxStatusBarItem::setMenu(std::shared_ptr<quillet::Menu> menu) {
  const bool hadMenu = look_.menu != nullptr;
  const bool wasMenu = itemIsMenu();
  look_.menu = menu;
  menuExport_.setMenu(std::move(menu));
  if (!connection_ || (hadMenu == (look_.menu != nullptr) && wasMenu == itemIsMenu())) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&changed, "{sv}", "Menu", property("Menu"));
  g_variant_builder_add(&changed, "{sv}", "ItemIsMenu", property("ItemIsMenu"));
  g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(s@a{sv}as)", kInterface, g_variant_builder_end(&changed), nullptr),
                                nullptr);
}

bool LinuxStatusBarItem::itemIsMenu() const {
  // A right-click action needs the panel to leave the menu to us.
  return look_.menu && !actions_.rightClick;
}

GVariant* LinuxStatusBarItem::iconPixmaps() const {
  if (shownMenu_ && look_.alternateImage) return iconPixmapsVariant(pixelsAtShownSize(*look_.alternateImage).get());
  if (look_.image) return iconPixmapsVariant(pixelsAtShownSize(*look_.image).get());
  return iconPixmapsVariant(titleIcons_);
}

GVariant* LinuxStatusBarItem::property(const char* name) const {
  const std::string_view key = name;
  if (key == "Category") return g_variant_new_string("ApplicationStatus");
  if (key == "Id") return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "quillet");
  if (key == "Title" || key == "XAyatanaLabel") return g_variant_new_string(look_.title.c_str());
  if (key == "XAyatanaLabelGuide") return g_variant_new_string("");
  if (key == "Status") return g_variant_new_string("Active");
  if (key == "WindowId") return g_variant_new_int32(0);
  if (key == "IconPixmap") return iconPixmaps();
  if (key == "OverlayIconPixmap" || key == "AttentionIconPixmap") return noPixmaps();
  if (key == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", noPixmaps(), look_.toolTip.c_str(), "");
  if (key == "ItemIsMenu") return g_variant_new_boolean(itemIsMenu());
  // Always a menu that answers, empty while the item has none: panels that are given
  // "/NO_DBUSMENU" ask it for its version again and again.
  if (key == "Menu") return g_variant_new_object_path(DBusMenuExporter::kObjectPath);
  return g_variant_new_string("");  // the icon, overlay, attention and movie names, the theme path
}

void LinuxStatusBarItem::emit(const char* signal, GVariant* arguments) {
  if (!registration_) {
    if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
    return;
  }
  g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, kInterface, signal, arguments, nullptr);
}

// --- Clicks and menus

void LinuxStatusBarItem::popUpMenu(std::shared_ptr<quillet::Menu> menu) {
  if (auto popUp = bar_.popUpAtPointer_) popUp(std::move(menu));
}

void LinuxStatusBarItem::performClick(StatusClick click) {
  if (click != StatusClick::Right && look_.menu) {
    // A panel told that the item is its menu has opened it already.
    if (!itemIsMenu()) popUpMenu(look_.menu);
    return;
  }
  // Panels report whole clicks only, which a mask asking for the press or the release takes.
  sendClickAction(actions_, clickMask_, click);
}

void LinuxStatusBarItem::queueClick(StatusClick click) {
  clickQueued_[size_t(click)] = true;
  if (!clickSource_) clickSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, &LinuxStatusBarItem::runQueuedClicks, this, nullptr);
}

gboolean LinuxStatusBarItem::runQueuedClicks(gpointer self) {
  auto* item = static_cast<LinuxStatusBarItem*>(self);
  item->clickSource_ = 0;
  const std::shared_ptr<bool> alive = item->alive_;
  for (StatusClick click : {StatusClick::Left, StatusClick::Double, StatusClick::Right}) {
    // Cleared before the script runs, so that a click during it is queued again, once.
    if (!std::exchange(item->clickQueued_[size_t(click)], false)) continue;
    item->performClick(click);
    if (!*alive) break;  // the script removed the item
  }
  return G_SOURCE_REMOVE;
}

void LinuxStatusBarItem::setShownMenu(std::shared_ptr<quillet::Menu> menu) {
  const bool changed = (shownMenu_ != nullptr) != (menu != nullptr);
  shownMenu_ = std::move(menu);
  if (changed && look_.alternateImage) emit("NewIcon");
}

void LinuxStatusBarItem::menuOpened() {
  const std::shared_ptr<quillet::Menu> menu = look_.menu;
  // Panels announce an opening more than once (AboutToShow, then the "opened" event).
  if (!menu || (shownMenu_ == menu && bar_.tracker_.isOpen(*menu))) return;
  setShownMenu(menu);
  if (bar_.menuWatch_)
    bar_.menuWatch_->watch([this, alive = alive_] {
      if (*alive) menuClosed();
    });
  // Last: closing a menu open elsewhere runs script, which may remove this item.
  bar_.tracker_.open({MenuKind::Menu, std::nullopt, menu});
}

void LinuxStatusBarItem::menuClosed() {
  if (bar_.menuWatch_) bar_.menuWatch_->stop();
  const std::shared_ptr<quillet::Menu> menu = std::move(shownMenu_);
  setShownMenu(nullptr);
  if (menu && bar_.tracker_.isOpen(*menu)) bar_.tracker_.closeMenu();
}

void LinuxStatusBarItem::itemChosen(quillet::MenuItem& item) {
  if (bar_.menuWatch_) bar_.menuWatch_->stop();
  setShownMenu(nullptr);
  bar_.tracker_.choose(item);
}

// --- The bus

void LinuxStatusBarItem::connected(GDBusConnection* connection) {
  connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  static const GDBusInterfaceVTable vtable{&LinuxStatusBarItem::onMethodCall, &LinuxStatusBarItem::onGetProperty,
                                           nullptr, {}};
  registration_ =
      g_dbus_connection_register_object(connection, kObjectPath, interfaceInfo(), &vtable, this, nullptr, nullptr);
  menuExport_.exportOn(connection);
  registering_ = g_cancellable_new();
  nameOwner_ = g_bus_own_name_on_connection(connection, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                            &LinuxStatusBarItem::onNameAcquired, nullptr, this, nullptr);
  watcherWatch_ = g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 &LinuxStatusBarItem::onWatcherAppeared,
                                                 &LinuxStatusBarItem::onWatcherVanished, this, nullptr);
}

void LinuxStatusBarItem::withdraw() {
  if (!connection_) return;
  g_cancellable_cancel(registering_);
  g_clear_object(&registering_);
  g_bus_unwatch_name(watcherWatch_);
  g_bus_unown_name(nameOwner_);
  menuExport_.unexport();
  g_dbus_connection_unregister_object(connection_, registration_);
  watcherWatch_ = nameOwner_ = registration_ = 0;
  nameAcquired_ = watcherPresent_ = false;
  g_clear_object(&connection_);
}

void LinuxStatusBarItem::lost() {
  withdraw();
  // The panel that showed the menu is gone with the bus.
  menuClosed();
}

void LinuxStatusBarItem::registerWithWatcher() {
  if (!nameAcquired_ || !watcherPresent_) return;
  g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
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
  item->noWatcherLogged_ = false;
  item->registerWithWatcher();
}

void LinuxStatusBarItem::onWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<LinuxStatusBarItem*>(self);
  item->watcherPresent_ = false;
  if (!item->noWatcherLogged_)
    item->bar_.log_.write("No StatusNotifierWatcher on the session bus; the status item shows when a panel starts one");
  item->noWatcherLogged_ = true;
}

void LinuxStatusBarItem::onRegistered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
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

GVariant* LinuxStatusBarItem::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                            const gchar* name, GError**, gpointer self) {
  return static_cast<LinuxStatusBarItem*>(self)->property(name);
}

void LinuxStatusBarItem::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                      GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  std::optional<StatusClick> click;
  // Panels have no double click; the middle button is their second gesture.
  if (std::strcmp(method, "Activate") == 0) click = StatusClick::Left;
  if (std::strcmp(method, "SecondaryActivate") == 0) click = StatusClick::Double;
  if (std::strcmp(method, "ContextMenu") == 0) click = StatusClick::Right;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (click) static_cast<LinuxStatusBarItem*>(self)->queueClick(*click);
}

std::unique_ptr<StatusBarItem> LinuxStatusBar::addItem(double length, uint64_t clickMask, StatusItemActions actions) {
  std::string busName = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++itemsMade_);
  return std::make_unique<LinuxStatusBarItem>(*this, std::move(busName), length, clickMask, std::move(actions));
}

}  // namespace quillet::platform::linux_desktop
