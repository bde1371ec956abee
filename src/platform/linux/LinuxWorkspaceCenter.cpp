/*
 * Turns X11 property changes, D-Bus signals and volume monitor signals into named workspace
 * notifications. addObserver looks the name up in a table and starts the source behind it, and
 * every source ends in deliver, which calls the observers of that name in the order they were
 * added. The window source has no events for launches or ends: it compares the workspace's list
 * with the one it kept from the time before. The two D-Bus connections are opened on demand and
 * kept until the destructor, which first removes every callback holding this object's address.
 */
#include "platform/linux/LinuxWorkspaceCenter.h"

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace quillet::platform::linux_desktop {
namespace {

using Source = LinuxWorkspaceCenter::Source;

// The same constants fill the table and the deliver calls, so a name accepted from an observer
// matches the delivered one exactly.
constexpr const char* kActivate = "NSWorkspaceDidActivateApplicationNotification";
constexpr const char* kDeactivate = "NSWorkspaceDidDeactivateApplicationNotification";
constexpr const char* kLaunch = "NSWorkspaceDidLaunchApplicationNotification";
constexpr const char* kTerminate = "NSWorkspaceDidTerminateApplicationNotification";
constexpr const char* kSpace = "NSWorkspaceActiveSpaceDidChangeNotification";
constexpr const char* kWillSleep = "NSWorkspaceWillSleepNotification";
constexpr const char* kDidWake = "NSWorkspaceDidWakeNotification";
constexpr const char* kScreensSleep = "NSWorkspaceScreensDidSleepNotification";
constexpr const char* kScreensWake = "NSWorkspaceScreensDidWakeNotification";
constexpr const char* kSessionResign = "NSWorkspaceSessionDidResignActiveNotification";
constexpr const char* kSessionActive = "NSWorkspaceSessionDidBecomeActiveNotification";
constexpr const char* kMount = "NSWorkspaceDidMountNotification";
constexpr const char* kWillUnmount = "NSWorkspaceWillUnmountNotification";
constexpr const char* kUnmount = "NSWorkspaceDidUnmountNotification";

// Every workspace notification this desktop delivers, and where it comes from.
struct KnownNotification {
  const char* name;
  Source source;
};
constexpr KnownNotification kNotifications[] = {
    {kActivate, Source::Windows},       {kDeactivate, Source::Windows},     {kLaunch, Source::Windows},
    {kTerminate, Source::Windows},      {kSpace, Source::Windows},          {kWillSleep, Source::Sleep},
    {kDidWake, Source::Sleep},          {kScreensSleep, Source::Screens},   {kScreensWake, Source::Screens},
    {kSessionResign, Source::Session},  {kSessionActive, Source::Session},  {kMount, Source::Volumes},
    {kWillUnmount, Source::Volumes},    {kUnmount, Source::Volumes},
};

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";

// Parts the mount does not have are left out of the record; a mount with no local path, for
// instance, has no NSDevicePath but can still have its URL.
ScriptRecord mountRecord(GMount* mount) {
  ScriptRecord record;
  if (gchar* name = g_mount_get_name(mount)) {
    record.insert_or_assign("NSWorkspaceVolumeLocalizedNameKey", std::string(name));
    g_free(name);
  }
  if (GFile* root = g_mount_get_root(mount)) {
    if (gchar* path = g_file_get_path(root)) {
      record.insert_or_assign("NSDevicePath", std::string(path));
      g_free(path);
    }
    if (gchar* uri = g_file_get_uri(root)) {
      record.insert_or_assign("NSWorkspaceVolumeURLKey", std::string(uri));
      g_free(uri);
    }
    g_object_unref(root);
  }
  return record;
}

std::optional<RunningApplication> activeApplication(const std::vector<RunningApplication>& applications) {
  for (const auto& application : applications)
    if (application.active) return application;
  return std::nullopt;
}

}  // namespace

LinuxWorkspaceCenter::LinuxWorkspaceCenter(std::shared_ptr<X11Connection> x, Workspace& workspace, SystemLog& log)
    : x_(std::move(x)), workspace_(workspace), log_(log) {}

// The callbacks hold a plain pointer to this object, so they are all removed here. The
// subscriptions borrow the connections in system_ and session_, which is why they are undone
// before those references are dropped.
LinuxWorkspaceCenter::~LinuxWorkspaceCenter() {
  if (listener_) x_->removeListener(listener_);
  for (auto [connection, id] : subscriptions_) g_dbus_connection_signal_unsubscribe(connection, id);
  if (volumes_) {
    g_signal_handlers_disconnect_by_data(volumes_, this);
    g_object_unref(volumes_);
  }
  if (system_) g_object_unref(system_);
  if (session_) g_object_unref(session_);
}

// An unknown name returns before anything is stored or started. Two names of one source, such as
// mount and unmount, start it once.
void LinuxWorkspaceCenter::addObserver(const std::string& name, Observer observer) {
  const auto known = std::ranges::find_if(kNotifications, [&](const auto& n) { return name == n.name; });
  if (known == std::end(kNotifications)) return;
  observers_.emplace_back(name, std::move(observer));
  start(known->source);
}

void LinuxWorkspaceCenter::deliver(const std::string& name, ScriptRecord userInfo,
                                   std::optional<RunningApplication> application) {
  const BroadcastNotification notification{name, ScriptValue::missing(), std::move(userInfo), std::move(application)};
  // Observers added while this one is delivered hear the next notification.
  const size_t count = observers_.size();
  // Goes by index because an observer may call addObserver, and the growing vector would
  // invalidate iterators.
  for (size_t i = 0; i < count; ++i) {
    if (observers_[i].first != name) continue;
    // Copied for the same reason: a reference into the vector could dangle while the observer is
    // still running.
    Observer observer = observers_[i].second;
    observer(notification);
  }
}

void LinuxWorkspaceCenter::start(Source source) {
  // Marked as started before the attempt, so a source that fails to start is not tried again and
  // logs its failure once.
  if (!started_.insert(source).second) return;
  switch (source) {
    case Source::Windows: startWindows(); break;
    case Source::Sleep: startSleep(); break;
    case Source::Screens: startScreens(); break;
    case Source::Session: startSession(); break;
    case Source::Volumes: startVolumes(); break;
  }
}

// Applications and desktops: the window manager's properties on the root window.
void LinuxWorkspaceCenter::startWindows() {
  // Without an X server no window manager tells of applications or desktops.
  if (!x_) return;
  // The applications already running are the starting point for later comparisons, so they are not
  // told as launches.
  const auto applications = workspace_.runningApplications();
  active_ = activeApplication(applications);
  for (const auto& application : applications) running_.emplace(application.processIdentifier, application);
  // The number is kept so that the destructor can remove the listener.
  listener_ = x_->addListener([this](const XEvent& event) {
    if (event.type == PropertyNotify && event.xproperty.window == x_->root()) onRootProperty(event.xproperty.atom);
  });
}

void LinuxWorkspaceCenter::onRootProperty(unsigned long atom) {
  if (atom == x_->atom("_NET_CURRENT_DESKTOP")) {
    deliver(kSpace);
    return;
  }
  // A change of either property leads to the same full comparison, so the order in which the
  // window manager updates them does not matter.
  if (atom != x_->atom("_NET_ACTIVE_WINDOW") && atom != x_->atom("_NET_CLIENT_LIST")) return;
  const auto applications = workspace_.runningApplications();
  std::map<int64_t, RunningApplication> running;
  for (const auto& application : applications) running.emplace(application.processIdentifier, application);
  // The new list is in place before any observer is called. With 10 and 20 before and 20 and 30
  // now, 30 is told as launched and 10 as ended.
  const auto previous = std::exchange(running_, running);
  for (const auto& [pid, application] : running)
    if (!previous.contains(pid)) deliver(kLaunch, {}, application);
  // An ended application is told from the earlier list, the one place that still describes it.
  for (const auto& [pid, application] : previous)
    if (!running.contains(pid)) deliver(kTerminate, {}, application);

  const auto active = activeApplication(applications);
  // -1 stands for no active application, so having none both before and now counts as no change.
  const auto pidOf = [](const std::optional<RunningApplication>& a) { return a ? a->processIdentifier : int64_t(-1); };
  // Compared by process, so moving between two windows of one application tells nothing.
  if (pidOf(active) == pidOf(active_)) return;
  const auto deactivated = std::exchange(active_, active);
  // Deactivation is told before activation; either is left out when there was, or is, no active
  // application.
  if (deactivated) deliver(kDeactivate, {}, deactivated);
  if (active) deliver(kActivate, {}, active);
}

// Sleep and wake: logind on the system bus; only logind itself is listened to.
void LinuxWorkspaceCenter::startSleep() {
  GError* error = nullptr;
  // The connection is shared with startSession; whichever runs first opens it.
  if (!system_) system_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!system_) {
    log_.write(fmt::format("Sleep and wake cannot be observed: {}", error ? error->message : "no system bus"));
    if (error) g_error_free(error);
    return;
  }
  subscriptions_.emplace_back(system_, g_dbus_connection_signal_subscribe(
                                           system_, kLogind, kLogindManager, "PrepareForSleep", kLogindPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &LinuxWorkspaceCenter::onLogindSignal, this, nullptr));
}

void LinuxWorkspaceCenter::onLogindSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                          GVariant* parameters, gpointer data) {
  // The type is checked first because g_variant_get needs a format that matches the value.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  // A gboolean, not a bool: GLib writes an int-sized value through this pointer.
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  // logind sends true before the system sleeps and false once it is awake again.
  static_cast<LinuxWorkspaceCenter*>(data)->deliver(sleeping ? kWillSleep : kDidWake);
}

// Screens asleep and awake: the session's screensaver.
void LinuxWorkspaceCenter::startScreens() {
  if (!session_) session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session_) return;
  // No object path is given, so the signal is heard from whichever path the screensaver's name
  // uses.
  subscriptions_.emplace_back(session_, g_dbus_connection_signal_subscribe(
                                            session_, kScreenSaver, kScreenSaver, "ActiveChanged", nullptr, nullptr,
                                            G_DBUS_SIGNAL_FLAGS_NONE, &LinuxWorkspaceCenter::onScreenSaverSignal, this,
                                            nullptr));
}

void LinuxWorkspaceCenter::onScreenSaverSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                               const gchar*, GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean active = FALSE;
  g_variant_get(parameters, "(b)", &active);
  static_cast<LinuxWorkspaceCenter*>(data)->deliver(active ? kScreensSleep : kScreensWake);
}

// The session's activity: the Active property of this process's logind session.
void LinuxWorkspaceCenter::startSession() {
  GError* error = nullptr;
  if (!system_) system_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  // Blocks for up to 5000 ms. The call is skipped when there is no bus, so error is still unset
  // whenever it is passed here. A reply of another type than (o) comes back as an error, which
  // lets the path be read below without a check.
  GVariant* reply = system_ ? g_dbus_connection_call_sync(system_, kLogind, kLogindPath, kLogindManager,
                                                          "GetSessionByPID", g_variant_new("(u)", guint32(::getpid())),
                                                          G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                          &error)
                            : nullptr;
  if (!reply) {
    log_.write(fmt::format("The session's activity cannot be observed: {}", error ? error->message : "no system bus"));
    if (error) g_error_free(error);
    return;
  }
  const gchar* path = nullptr;
  // The path points into reply, so reply is released only after the subscription has taken its own
  // copy.
  g_variant_get(reply, "(&o)", &path);
  // The match on the first argument, the interface whose properties changed, keeps out changes to
  // other interfaces of the same object.
  subscriptions_.emplace_back(system_, g_dbus_connection_signal_subscribe(
                                           system_, kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                           path, kLogindSession, G_DBUS_SIGNAL_FLAGS_NONE,
                                           &LinuxWorkspaceCenter::onSessionSignal, this, nullptr));
  g_variant_unref(reply);
}

void LinuxWorkspaceCenter::onSessionSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                           GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  // Child 1 is the dictionary of changed properties with their new values. It comes as a new
  // reference, released after use.
  GVariant* changed = g_variant_get_child_value(parameters, 1);
  static_cast<LinuxWorkspaceCenter*>(data)->onSessionProperties(changed);
  g_variant_unref(changed);
}

void LinuxWorkspaceCenter::onSessionProperties(GVariant* changed) {
  gboolean active = FALSE;
  // The lookup fails when Active is not among the changed properties, and then nothing is told.
  if (g_variant_lookup(changed, "Active", "b", &active)) deliver(active ? kSessionActive : kSessionResign);
}

// Volumes: GIO's volume monitor.
void LinuxWorkspaceCenter::startVolumes() {
  // Returns a reference that the destructor gives back after disconnecting the three handlers,
  // which it finds by their shared data pointer.
  volumes_ = g_volume_monitor_get();
  g_signal_connect(volumes_, "mount-added", G_CALLBACK(&LinuxWorkspaceCenter::onMount), this);
  g_signal_connect(volumes_, "mount-pre-unmount", G_CALLBACK(&LinuxWorkspaceCenter::onPreUnmount), this);
  g_signal_connect(volumes_, "mount-removed", G_CALLBACK(&LinuxWorkspaceCenter::onUnmount), this);
}

void LinuxWorkspaceCenter::onMount(GVolumeMonitor*, GMount* mount, gpointer data) {
  static_cast<LinuxWorkspaceCenter*>(data)->deliver(kMount, mountRecord(mount));
}
// Comes before the unmount, while the volume can still be reached; onUnmount tells of it
// afterwards with a record built the same way.
void LinuxWorkspaceCenter::onPreUnmount(GVolumeMonitor*, GMount* mount, gpointer data) {
  static_cast<LinuxWorkspaceCenter*>(data)->deliver(kWillUnmount, mountRecord(mount));
}
void LinuxWorkspaceCenter::onUnmount(GVolumeMonitor*, GMount* mount, gpointer data) {
  static_cast<LinuxWorkspaceCenter*>(data)->deliver(kUnmount, mountRecord(mount));
}

}  // namespace quillet::platform::linux_desktop
