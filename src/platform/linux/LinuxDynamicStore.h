#pragma once
// The dynamic store on Linux: keys served from real facts, each with its reader and the source
// of its changes, in one table (see the .cpp). A key the table does not know has no value and
// never changes.
//
//   State:/Network/Global/IPv4, .../IPv6   PrimaryInterface, Router, Addresses (routing tables
//                                          and interface addresses; changes from GIO's network
//                                          monitor, which follows netlink)
//   State:/Network/Interface/<name>/IPv4   Addresses (the same sources)
//   State:/Users/ConsoleUser               Name, UID of the active session on seat0 (logind)
//   Setup:/System                          HostName (changes of /etc/hostname)

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "library/SystemLog.h"
#include "platform/Broadcasts.h"

namespace quillet::platform::linux_desktop {

class LinuxDynamicStore final : public DynamicStore {
public:
  explicit LinuxDynamicStore(SystemLog& log) : log_(log) {}
  ~LinuxDynamicStore() override;
  LinuxDynamicStore(const LinuxDynamicStore&) = delete;
  LinuxDynamicStore& operator=(const LinuxDynamicStore&) = delete;

  std::optional<ScriptValue> copyValue(const std::string& key) override;
  void setNotificationKeys(const std::vector<std::string>& keys, ChangeHandler changed) override;

  enum class ChangeSource { Network, Logind, HostName };

private:
  void watch(ChangeSource source);
  // Connected when first needed; null when there is none.
  GDBusConnection* systemBus();
  // The watched keys of one source, reported as changed.
  void changedKeysOf(ChangeSource source);
  static void onNetworkChanged(GNetworkMonitor*, gboolean, gpointer self);
  static void onSeatChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                            gpointer self);
  static void onHostNameChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self);

  SystemLog& log_;
  std::vector<std::string> keys_;
  ChangeHandler changed_;
  GNetworkMonitor* network_ = nullptr;
  GDBusConnection* system_ = nullptr;
  guint seatSubscription_ = 0;
  GFileMonitor* hostName_ = nullptr;
};

}  // namespace quillet::platform::linux_desktop
