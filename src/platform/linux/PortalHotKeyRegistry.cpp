#include "platform/linux/PortalHotKeyRegistry.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "library/GlibPtr.h"
#include "platform/Screens.h"

namespace quillet::platform::linux_desktop {
namespace {

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr int kCallTimeoutMs = 5000;

// Hot-key modifier bits and their names in a shortcut trigger, in the order triggers list them.
constexpr std::pair<uint32_t, const char*> kTriggerModifiers[] = {
    {HotKeyBit::kControl, "CTRL"},
    {HotKeyBit::kOption, "ALT"},
    {HotKeyBit::kShift, "SHIFT"},
    {HotKeyBit::kCommand, "LOGO"}};

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

std::string textOf(GVariant* dictionary, const char* key) {
  const gchar* text = nullptr;
  return g_variant_lookup(dictionary, key, "&s", &text) && text ? text : "";
}

std::string objectPathOf(GVariant* dictionary, const char* key) {
  // Portals differ on whether the session handle is a text or an object path.
  const gchar* text = nullptr;
  if (g_variant_lookup(dictionary, key, "&o", &text) || g_variant_lookup(dictionary, key, "&s", &text))
    return text && g_variant_is_object_path(text) ? text : "";
  return "";
}

}  // namespace

std::string shortcutTrigger(const KeyboardLayout& layout, uint16_t keyCode, uint32_t modifiers) {
  const auto key = layout.symbolNameOfVirtualKey(keyCode);
  if (!key) return {};
  std::string trigger;
  for (auto [bit, name] : kTriggerModifiers)
    if (modifiers & bit) trigger += std::string(name) + "+";
  return trigger + *key;
}

PortalHotKeyRegistry::PortalHotKeyRegistry(SystemLog& log, std::unique_ptr<HotKeyRegistry> fallback)
    : log_(log), fallback_(std::move(fallback)), cancellable_(g_cancellable_new()) {
  if (fallback_)
    fallback_->onPress = [this](uint32_t id) {
      if (onPress) onPress(id);
    };
  bus_ = std::make_unique<SessionBus>(
      log, [this](GDBusConnection* connection) { onConnected(connection); }, [this] { onLost(); });
}

PortalHotKeyRegistry::~PortalHotKeyRegistry() {
  if (bindSource_) g_source_remove(bindSource_);
  closeSession();
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (nameWatch_) g_bus_unwatch_name(nameWatch_);
  if (GDBusConnection* connection = bus_->connection()) {
    for (guint id : {activatedSubscription_, responseSubscription_})
      if (id) g_dbus_connection_signal_unsubscribe(connection, id);
    // The close must leave before the process does.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }
}

std::unique_ptr<KeyboardLayout> PortalHotKeyRegistry::currentKeyboardLayout() {
  if (portal_ == Portal::Absent && fallback_) return fallback_->currentKeyboardLayout();
  return KeyboardLayout::fromNames({});
}

std::optional<std::string> PortalHotKeyRegistry::unavailableReason() const {
  if (portal_ != Portal::Absent) return std::nullopt;
  return fallback_ ? fallback_->unavailableReason() : std::optional<std::string>(absence_);
}

bool PortalHotKeyRegistry::registerHotKey(uint32_t id, std::string_view name, uint16_t keyCode, uint32_t modifiers) {
  if (portal_ == Portal::Absent) return fallback_ && fallback_->registerHotKey(id, name, keyCode, modifiers);
  auto layout = currentKeyboardLayout();
  std::string trigger = layout ? shortcutTrigger(*layout, keyCode, modifiers) : "";
  if (trigger.empty()) return false;
  std::string shortcutId(name.empty() ? "hotkey" : name);
  if (std::ranges::any_of(shortcuts_, [&](const Shortcut& s) { return s.shortcutId == shortcutId; }))
    shortcutId += fmt::format("#{}", id);
  shortcuts_.push_back({id, std::move(shortcutId), std::move(trigger), keyCode, modifiers});
  scheduleBinding();
  return true;
}

void PortalHotKeyRegistry::unregisterHotKey(uint32_t id) {
  if (portal_ == Portal::Absent && fallback_) return fallback_->unregisterHotKey(id);
  if (std::erase_if(shortcuts_, [&](const Shortcut& s) { return s.id == id; })) scheduleBinding();
}

void PortalHotKeyRegistry::onConnected(GDBusConnection* connection) {
  nameWatch_ = g_bus_watch_name_on_connection(
      connection, kPortalName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
        static_cast<PortalHotKeyRegistry*>(self)->portalAppeared(owner);
      },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<PortalHotKeyRegistry*>(self)->portalVanished(); },
      this, nullptr);
}

void PortalHotKeyRegistry::onLost() {
  // The subscriptions and the session went with the connection.
  if (nameWatch_) g_bus_unwatch_name(nameWatch_);
  nameWatch_ = activatedSubscription_ = responseSubscription_ = 0;
  owner_.clear();
  session_.clear();
  binding_ = false;
  if (portal_ == Portal::Offered) portal_ = Portal::Unknown;
}

void PortalHotKeyRegistry::portalAppeared(const std::string& owner) {
  owner_ = owner;
  g_dbus_connection_call(
      bus_->connection(), owner_.c_str(), kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kGlobalShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        GErrorPtr error(raw);
        if (error && cancelled(error.get())) return;
        auto& self = *static_cast<PortalHotKeyRegistry*>(data);
        if (!reply) return self.markAbsent("the desktop portal offers no global shortcuts");
        g_variant_unref(reply);
        self.portal_ = Portal::Offered;
        self.activatedSubscription_ = g_dbus_connection_signal_subscribe(
            self.bus_->connection(), self.owner_.c_str(), kGlobalShortcutsInterface, "Activated", kPortalPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotKeyRegistry::onSignal, &self, nullptr);
        if (!self.shortcuts_.empty()) self.scheduleBinding();
      },
      this);
}

void PortalHotKeyRegistry::portalVanished() {
  if (owner_.empty()) {
    if (portal_ == Portal::Unknown) markAbsent("the session has no desktop portal");
    return;
  }
  // The portal went (or restarted): its sessions went with it. One that comes back binds anew.
  GDBusConnection* connection = bus_->connection();
  for (guint* id : {&activatedSubscription_, &responseSubscription_}) {
    if (*id && connection) g_dbus_connection_signal_unsubscribe(connection, *id);
    *id = 0;
  }
  owner_.clear();
  session_.clear();
  binding_ = false;
  portal_ = Portal::Unknown;
}

void PortalHotKeyRegistry::markAbsent(const std::string& why) {
  if (portal_ == Portal::Absent) return;
  portal_ = Portal::Absent;
  absence_ = "this session has no global hot keys: " + why;
  if (!fallback_) {
    log_.write(fmt::format("Hot keys are absent: {} (org.freedesktop.portal.GlobalShortcuts).", why));
    shortcuts_.clear();
    return;
  }
  log_.write(fmt::format("Hot keys go to the X server through Xwayland, where they fire only while an X application "
                         "has the focus: {} (org.freedesktop.portal.GlobalShortcuts).",
                         why));
  for (const auto& shortcut : std::exchange(shortcuts_, {}))
    if (!fallback_->registerHotKey(shortcut.id, shortcut.shortcutId, shortcut.keyCode, shortcut.modifiers))
      log_.write(fmt::format("Hot key \"{}\": the X server did not grant {}.", shortcut.shortcutId, shortcut.trigger));
}

void PortalHotKeyRegistry::scheduleBinding() {
  if (bindSource_) return;
  bindSource_ = g_idle_add(
      [](gpointer self) {
        auto& registry = *static_cast<PortalHotKeyRegistry*>(self);
        registry.bindSource_ = 0;
        registry.bind();
        return G_SOURCE_REMOVE;
      },
      this);
}

std::string PortalHotKeyRegistry::requestPath(const std::string& token) const {
  std::string sender = g_dbus_connection_get_unique_name(bus_->connection());
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  std::ranges::replace(sender, '.', '_');
  return fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
}

guint PortalHotKeyRegistry::subscribeResponse(const std::string& path, ResponseHandler handler) {
  responsePath_ = path;
  responseHandler_ = handler;
  return g_dbus_connection_signal_subscribe(bus_->connection(), owner_.c_str(), kRequestInterface, "Response",
                                            path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                            &PortalHotKeyRegistry::onSignal, this, nullptr);
}

void PortalHotKeyRegistry::bind() {
  if (portal_ != Portal::Offered || !bus_->connection()) return;  // bound once the portal answers
  if (binding_) {
    changed_ = true;
    return;
  }
  closeSession();
  if (shortcuts_.empty()) return;
  binding_ = true;
  changed_ = false;
  const std::string sessionToken = fmt::format("quillet_session{}", nextToken_++);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
  request("CreateSession", options, [](PortalHotKeyRegistry& self, GVariant* results) { self.sessionCreated(results); },
          [&](GVariantBuilder* options) { return g_variant_new("(a{sv})", options); });
}

void PortalHotKeyRegistry::request(const char* method, GVariantBuilder& options, ResponseHandler handler,
                                   const std::function<GVariant*(GVariantBuilder*)>& parameters) {
  const std::string token = fmt::format("quillet{}", nextToken_++);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // Subscribed before the call: the answer may come before the call's own reply.
  responseSubscription_ = subscribeResponse(requestPath(token), handler);
  g_dbus_connection_call(
      bus_->connection(), owner_.c_str(), kPortalPath, kGlobalShortcutsInterface, method, parameters(&options),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        GErrorPtr error(raw);
        if (reply) return g_variant_unref(reply);
        if (cancelled(error.get())) return;
        auto& self = *static_cast<PortalHotKeyRegistry*>(data);
        self.log_.write(fmt::format("The desktop portal refused to bind the hot keys: {}", error->message));
        if (self.responseSubscription_)
          g_dbus_connection_signal_unsubscribe(self.bus_->connection(), self.responseSubscription_);
        self.responseSubscription_ = 0;
        self.responsePath_.clear();
        self.binding_ = false;
      },
      this);
}

void PortalHotKeyRegistry::sessionCreated(GVariant* results) {
  session_ = objectPathOf(results, "session_handle");
  if (session_.empty()) {
    binding_ = false;
    log_.write("The desktop portal opened no session for the hot keys.");
    return;
  }
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& shortcut : shortcuts_) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(shortcut.shortcutId.c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(shortcut.trigger.c_str()));
    g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut.shortcutId.c_str(), &properties);
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  request("BindShortcuts", options, [](PortalHotKeyRegistry& self, GVariant* results) { self.shortcutsBound(results); },
          [&](GVariantBuilder* options) {
            return g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", options);
          });
}

void PortalHotKeyRegistry::shortcutsBound(GVariant* results) {
  binding_ = false;
  GVariantIter* bound = nullptr;
  std::string list;
  if (g_variant_lookup(results, "shortcuts", "a(sa{sv})", &bound)) {
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_loop(bound, "(&s@a{sv})", &id, &properties)) {
      const std::string trigger = textOf(properties, "trigger_description");
      list += fmt::format("{}{} ({})", list.empty() ? "" : ", ", id, trigger.empty() ? "no trigger yet" : trigger);
    }
    g_variant_iter_free(bound);
  }
  log_.write("Hot keys bound by the desktop: " + (list.empty() ? std::string("none") : list) + ".");
  if (changed_) scheduleBinding();
}

void PortalHotKeyRegistry::closeSession() {
  if (session_.empty() || !bus_->connection() || owner_.empty()) return session_.clear();
  g_dbus_connection_call(bus_->connection(), owner_.c_str(), session_.c_str(), kSessionInterface, "Close", nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
  session_.clear();
}

void PortalHotKeyRegistry::activated(const std::string& session, const std::string& shortcutId) {
  if (session != session_ || !onPress) return;
  auto it = std::ranges::find(shortcuts_, shortcutId, &Shortcut::shortcutId);
  if (it != shortcuts_.end()) onPress(it->id);
}

void PortalHotKeyRegistry::onSignal(GDBusConnection* connection, const gchar*, const gchar* path, const gchar*,
                                    const gchar* member, GVariant* parameters, gpointer data) {
  auto& self = *static_cast<PortalHotKeyRegistry*>(data);
  if (g_str_equal(member, "Activated")) {
    const gchar *session = nullptr, *id = nullptr;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
      g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
      self.activated(session, id);
    }
    return;
  }
  if (!g_str_equal(member, "Response") || path != self.responsePath_ ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
    return;
  g_dbus_connection_signal_unsubscribe(connection, self.responseSubscription_);
  self.responseSubscription_ = 0;
  self.responsePath_.clear();
  guint32 response = 0;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  GVariantPtr owned(results);
  if (response != 0) {
    self.binding_ = false;
    // 1: the user declined; 2: the desktop failed.
    self.log_.write(fmt::format("The desktop did not bind the hot keys ({}).",
                                response == 1 ? "the user declined" : "the portal failed"));
    return;
  }
  self.responseHandler_(self, results);
}

}  // namespace quillet::platform::linux_desktop
