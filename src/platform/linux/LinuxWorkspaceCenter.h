#pragma once
// Workspace notifications from Linux sources, every known name in one table (see the .cpp):
// applications activated, launched and ended (EWMH on the root window and the client list),
// sleep and wake (logind's PrepareForSleep on the system bus), screens asleep and awake (the
// screensaver's ActiveChanged), the session's activity (logind's session Active property),
// volumes (GIO's volume monitor) and the current desktop. A source is started the first time a
// name it serves is observed. Names the table does not know are accepted and never delivered.

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/SystemLog.h"
#include "platform/Broadcasts.h"
#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

class LinuxWorkspaceCenter final : public NotificationCenter {
public:
  // x null: there is no X server, and no window manager tells of applications and desktops.
  LinuxWorkspaceCenter(std::shared_ptr<X11Connection> x, Workspace& workspace, SystemLog& log);
  ~LinuxWorkspaceCenter() override;
  LinuxWorkspaceCenter(const LinuxWorkspaceCenter&) = delete;
  LinuxWorkspaceCenter& operator=(const LinuxWorkspaceCenter&) = delete;

  void addObserver(const std::string& name, Observer observer) override;
  // The session's windows changed (listed, closed or activated): launches, ends and activations
  // are told from the workspace's list.
  void windowsChanged();

  enum class Source { Windows, Sleep, Screens, Session, Volumes };

private:
  void start(Source source);
  void startWindows();
  void startSleep();
  void startScreens();
  void startSession();
  void startVolumes();
  void deliver(const std::string& name, ScriptRecord userInfo = {},
               std::optional<RunningApplication> application = std::nullopt);
  void onRootProperty(unsigned long atom);
  void onSessionProperties(GVariant* changed);

  static void onLogindSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                             GVariant* parameters, gpointer self);
  static void onScreenSaverSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer self);
  static void onSessionSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer self);
  static void onMount(GVolumeMonitor*, GMount* mount, gpointer self);
  static void onPreUnmount(GVolumeMonitor*, GMount* mount, gpointer self);
  static void onUnmount(GVolumeMonitor*, GMount* mount, gpointer self);

  std::shared_ptr<X11Connection> x_;
  Workspace& workspace_;
  SystemLog& log_;
  std::vector<std::pair<std::string, Observer>> observers_;
  std::set<Source> started_;

  uint64_t listener_ = 0;
  std::optional<RunningApplication> active_;
  std::map<int64_t, RunningApplication> running_;

  GDBusConnection* system_ = nullptr;
  GDBusConnection* session_ = nullptr;
  std::vector<std::pair<GDBusConnection*, guint>> subscriptions_;
  GVolumeMonitor* volumes_ = nullptr;
};

}  // namespace quillet::platform::linux_desktop
