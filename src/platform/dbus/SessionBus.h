#pragma once
// A connection of our own to the session bus that survives the bus going away: when the
// connection closes, the owner hears of it and a new connection is tried every second until the
// bus answers again at its address. Everything runs on the main loop; nothing here blocks.

#include <gio/gio.h>

#include <functional>

#include "library/SystemLog.h"
#include "library/loop/MainLoop.h"

namespace quillet::platform::linux_desktop {

class SessionBus {
public:
  // connected runs with each new connection, lost after it has closed (not on destruction).
  SessionBus(SystemLog& log, std::function<void(GDBusConnection*)> connected, std::function<void()> lost);
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus();

  // The open connection, or null while there is none.
  GDBusConnection* connection() const { return connection_; }

private:
  void connect();
  void retryLater();
  static void onConnectFinished(GObject* source, GAsyncResult* result, gpointer self);
  static void onClosed(GDBusConnection* connection, gboolean remotePeerVanished, GError* error, gpointer self);

  SystemLog& log_;
  std::function<void(GDBusConnection*)> connected_;
  std::function<void()> lost_;
  GCancellable* cancellable_;
  GDBusConnection* connection_ = nullptr;
  gulong closedHandler_ = 0;
  bool outageLogged_ = false;
  Timer retry_;
};

}  // namespace quillet::platform::linux_desktop
