/*
 * Answers reads of a fixed set of keys from the routing tables, interface addresses, logind and
 * the host name, and reports when the facts behind them may have changed. findKey maps a key to
 * its row in kKeys, and copyValue runs that row's reader afresh on each call, so no value is
 * cached. setNotificationKeys connects the change sources of the rows it finds; their static
 * callbacks lead through changedKeysOf to the handler, which gets key names only and has to call
 * copyValue for the new values.
 */
#include "platform/linux/LinuxDynamicStore.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string_view>

namespace quillet::platform::linux_desktop {
namespace {

using ChangeSource = LinuxDynamicStore::ChangeSource;
// The system bus is asked for only by the readers that need it.
using SystemBus = std::function<GDBusConnection*()>;
using Reader = std::optional<ScriptValue> (*)(std::string_view argument, const SystemBus& systemBus);

constexpr const char* kLogind = "org.freedesktop.login1";

// The addresses of one interface in one family, in the kernel's order.
ScriptList interfaceAddresses(std::string_view name, int family) {
  // Stays empty for an unknown interface, for one without an address in this family and when
  // getifaddrs fails; callers cannot tell these apart.
  ScriptList addresses;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return addresses;
  for (ifaddrs* a = all; a; a = a->ifa_next) {
    // The list has one entry per address, so an interface with two addresses comes up twice. An
    // entry may carry no address at all, so the pointer is tested before the family is read
    // through it.
    if (!a->ifa_addr || a->ifa_addr->sa_family != family || name != a->ifa_name) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr)
                                        : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr);
    if (inet_ntop(family, raw, text, sizeof text)) addresses.emplace_back(std::string(text));
  }
  // The entries are one allocation owned by this function; the texts were copied out of it above.
  freeifaddrs(all);
  return addresses;
}

ScriptValue globalRecord(const std::string& interface, const std::string& router, int family) {
  return ScriptRecord{{"PrimaryInterface", ScriptValue(interface)},
                      {"Router", ScriptValue(router)},
                      {"Addresses", ScriptValue(interfaceAddresses(interface, family))}};
}

// The default route of lowest metric in /proc/net/route.
std::optional<ScriptValue> globalIPv4(std::string_view, const SystemBus&) {
  // If the table cannot be opened, the loop below reads nothing, best stays empty and the key has
  // no value.
  std::ifstream routes("/proc/net/route");
  std::string line, best, router;
  unsigned long bestMetric = ULONG_MAX;
  std::getline(routes, line);  // the header
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string interface, destination, gateway, flags, refCount, use, metric, mask;
    if (!(fields >> interface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
    if (destination != "00000000" || mask != "00000000") continue;
    const unsigned long m = std::strtoul(metric.c_str(), nullptr, 10);
    // Only a strictly lower metric replaces the best, so with metrics 600, 100 and 100 the second
    // line is kept.
    if (m >= bestMetric) continue;
    bestMetric = m;
    best = interface;
    in_addr address{static_cast<in_addr_t>(std::strtoul(gateway.c_str(), nullptr, 16))};  // network order, as stored
    char text[INET_ADDRSTRLEN] = {};
    router = inet_ntop(AF_INET, &address, text, sizeof text) ? text : "";
  }
  if (best.empty()) return std::nullopt;
  return globalRecord(best, router, AF_INET);
}

// The default route of lowest metric in /proc/net/ipv6_route (the loopback's is not one).
std::optional<ScriptValue> globalIPv6(std::string_view, const SystemBus&) {
  std::ifstream routes("/proc/net/ipv6_route");
  std::string line, best, router;
  unsigned long bestMetric = ULONG_MAX;
  // Unlike the IPv4 table, this one has no header, so the first line is already a route.
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string destination, destinationLength, source, sourceLength, nextHop, metric, refCount, use, flags, interface;
    if (!(fields >> destination >> destinationLength >> source >> sourceLength >> nextHop >> metric >> refCount >> use >>
          flags >> interface))
      continue;
    if (destination != std::string(32, '0') || destinationLength != "00" || interface == "lo") continue;
    // Metrics are hexadecimal here and decimal in the IPv4 table: 00000400 means 1024.
    const unsigned long m = std::strtoul(metric.c_str(), nullptr, 16);
    if (m >= bestMetric || nextHop.size() != 32) continue;
    bestMetric = m;
    best = interface;
    in6_addr address{};
    // The next hop is 32 digits in address order, two for each byte, so fe80... gives 0xFE and
    // then 0x80. The length test above keeps substr in range.
    for (int i = 0; i < 16; ++i) address.s6_addr[i] = uint8_t(std::strtoul(nextHop.substr(size_t(i) * 2, 2).c_str(), nullptr, 16));
    char text[INET6_ADDRSTRLEN] = {};
    router = inet_ntop(AF_INET6, &address, text, sizeof text) ? text : "";
  }
  if (best.empty()) return std::nullopt;
  return globalRecord(best, router, AF_INET6);
}

std::optional<ScriptValue> interfaceIPv4(std::string_view name, const SystemBus&) {
  ScriptList addresses = interfaceAddresses(name, AF_INET);
  if (addresses.empty()) return std::nullopt;
  return ScriptRecord{{"Addresses", ScriptValue(std::move(addresses))}};
}

// Blocks for at most 5 seconds. Returns the property's value with a reference that the caller must
// release, or null when the call fails.
GVariant* logindProperty(GDBusConnection* bus, const char* path, const char* interface, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, kLogind, path, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // The "v" format unpacks the variant and hands out a new reference, so value outlives the reply
  // released next.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// The user of seat0's active session.
std::optional<ScriptValue> consoleUser(std::string_view, const SystemBus& systemBus) {
  GDBusConnection* bus = systemBus();
  if (!bus) return std::nullopt;
  GVariant* active = logindProperty(bus, "/org/freedesktop/login1/seat/seat0", "org.freedesktop.login1.Seat", "ActiveSession");
  if (!active) return std::nullopt;
  std::optional<ScriptValue> result;
  // g_variant_get requires a format that fits the value's type, so types are checked before
  // unpacking, here and for the user below.
  if (g_variant_is_of_type(active, G_VARIANT_TYPE("(so)"))) {
    const gchar* path = nullptr;
    // The & formats lend pointers into active instead of copying, so path is valid only until
    // active is released at the end.
    g_variant_get(active, "(&s&o)", nullptr, &path);
    GVariant* name = logindProperty(bus, path, "org.freedesktop.login1.Session", "Name");
    GVariant* user = logindProperty(bus, path, "org.freedesktop.login1.Session", "User");
    if (name && user && g_variant_is_of_type(name, G_VARIANT_TYPE_STRING) && g_variant_is_of_type(user, G_VARIANT_TYPE("(uo)"))) {
      guint32 uid = 0;
      g_variant_get(user, "(u&o)", &uid, nullptr);
      result = ScriptRecord{{"Name", ScriptValue(std::string(g_variant_get_string(name, nullptr)))},
                            {"UID", ScriptValue::fittingInteger(uid)}};
    }
    // One call can fail while the other succeeds, so each value is released on its own.
    if (name) g_variant_unref(name);
    if (user) g_variant_unref(user);
  }
  g_variant_unref(active);
  return result;
}

std::optional<ScriptValue> systemSetup(std::string_view, const SystemBus&) {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte of the zeroed buffer is held back from gethostname, so the text ends in a zero
  // whatever is written.
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return ScriptRecord{{"HostName", ScriptValue(std::string(name))}};
}

// Every key served: an exact key (no suffix), or prefix + argument + suffix.
struct StoreKey {
  std::string_view prefix;
  std::string_view suffix;
  bool hasArgument;
  Reader read;
  ChangeSource changes;
};
// A new row is enough to make a key readable and watchable, as long as its source has a case in
// watch.
constexpr StoreKey kKeys[] = {
    {"State:/Network/Global/IPv4", "", false, globalIPv4, ChangeSource::Network},
    {"State:/Network/Global/IPv6", "", false, globalIPv6, ChangeSource::Network},
    {"State:/Network/Interface/", "/IPv4", true, interfaceIPv4, ChangeSource::Network},
    {"State:/Users/ConsoleUser", "", false, consoleUser, ChangeSource::Logind},
    {"Setup:/System", "", false, systemSetup, ChangeSource::HostName},
};

// The row serving key, with the argument it names.
std::optional<std::pair<const StoreKey*, std::string_view>> findKey(std::string_view key) {
  for (const auto& row : kKeys) {
    if (!row.hasArgument) {
      if (key == row.prefix) return std::pair(&row, std::string_view());
      continue;
    }
    // The strict size test demands an argument of at least one character and keeps the length
    // computed below from wrapping around.
    if (key.size() <= row.prefix.size() + row.suffix.size() || !key.starts_with(row.prefix) || !key.ends_with(row.suffix))
      continue;
    // For State:/Network/Interface/eth0/IPv4 the prefix takes 25 characters and the suffix 5 of
    // 34, leaving eth0. The view points into key, so it must not outlive it.
    const auto argument = key.substr(row.prefix.size(), key.size() - row.prefix.size() - row.suffix.size());
    if (argument.find('/') == std::string_view::npos) return std::pair(&row, argument);
  }
  return std::nullopt;
}

}  // namespace

LinuxDynamicStore::~LinuxDynamicStore() {
  // The monitor belongs to GIO and outlives this object, so the handler has to go, but no
  // reference is released.
  if (network_) g_signal_handlers_disconnect_by_data(network_, this);
  // The connection is shared within the process and may live on after the unref below, so the
  // subscription, which holds this, is removed first.
  if (seatSubscription_) g_dbus_connection_signal_unsubscribe(system_, seatSubscription_);
  if (system_) g_object_unref(system_);
  if (hostName_) {
    g_signal_handlers_disconnect_by_data(hostName_, this);
    g_object_unref(hostName_);
  }
}

std::optional<ScriptValue> LinuxDynamicStore::copyValue(const std::string& key) {
  const auto found = findKey(key);
  if (!found) return std::nullopt;
  return found->first->read(found->second, [this] { return systemBus(); });
}

void LinuxDynamicStore::setNotificationKeys(const std::vector<std::string>& keys, ChangeHandler changed) {
  // The new list replaces the old one, but sources already connected stay so; changedKeysOf drops
  // their events when no key uses them.
  keys_ = keys;
  changed_ = std::move(changed);
  for (const auto& key : keys_)
    if (const auto found = findKey(key)) watch(found->first->changes);
}

void LinuxDynamicStore::watch(ChangeSource source) {
  switch (source) {
    case ChangeSource::Network:
      if (network_) return;
      network_ = g_network_monitor_get_default();  // owned by GIO
      g_signal_connect(network_, "network-changed", G_CALLBACK(&LinuxDynamicStore::onNetworkChanged), this);
      return;
    case ChangeSource::Logind:
      // Without a bus nothing is recorded, so the next setNotificationKeys tries again. The call
      // also fills system_, which is used directly below.
      if (seatSubscription_ || !systemBus()) return;
      seatSubscription_ = g_dbus_connection_signal_subscribe(
          system_, kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged", "/org/freedesktop/login1/seat/seat0",
          "org.freedesktop.login1.Seat", G_DBUS_SIGNAL_FLAGS_NONE, &LinuxDynamicStore::onSeatChanged, this, nullptr);
      return;
    case ChangeSource::HostName: {
      if (hostName_) return;
      GFile* file = g_file_new_for_path("/etc/hostname");
      hostName_ = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
      g_object_unref(file);
      if (hostName_)
        g_signal_connect(hostName_, "changed", G_CALLBACK(&LinuxDynamicStore::onHostNameChanged), this);
      else
        log_.write("Changes of the host name cannot be watched");
      return;
    }
  }
}

GDBusConnection* LinuxDynamicStore::systemBus() {
  // Only success is remembered; after a failure the next caller tries to connect again.
  if (!system_) system_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  return system_;
}

void LinuxDynamicStore::changedKeysOf(ChangeSource source) {
  std::vector<std::string> changed;
  for (const auto& key : keys_)
    if (const auto found = findKey(key); found && found->first->changes == source) changed.push_back(key);
  if (changed.empty() || !changed_) return;
  // The handler runs from a copy because it may call setNotificationKeys, which replaces changed_
  // while the call is still under way.
  ChangeHandler handler = changed_;
  handler(changed);
}

void LinuxDynamicStore::onNetworkChanged(GNetworkMonitor*, gboolean, gpointer self) {
  static_cast<LinuxDynamicStore*>(self)->changedKeysOf(ChangeSource::Network);
}

void LinuxDynamicStore::onSeatChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                      GVariant*, gpointer self) {
  static_cast<LinuxDynamicStore*>(self)->changedKeysOf(ChangeSource::Logind);
}

void LinuxDynamicStore::onHostNameChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer self) {
  // A plain write is reported once it has settled, not at each change event. The created event
  // covers tools that replace the file by renaming another over it.
  if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT || event == G_FILE_MONITOR_EVENT_CREATED)
    static_cast<LinuxDynamicStore*>(self)->changedKeysOf(ChangeSource::HostName);
}

}  // namespace quillet::platform::linux_desktop
