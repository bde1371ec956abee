#pragma once
// Watches every signal on the session bus through the bus's monitoring interface (BecomeMonitor),
// so Earshot sees all of them without owning a name or adding a match rule per sender. GDBus
// reads messages on its own thread; notifications are queued there and handed to the receiver on
// the main loop in batches, in the order the bus delivered them.

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "earshot/Notification.h"

namespace earshot {

class BusMonitor {
public:
  using Receiver = std::function<void(std::vector<Notification>&)>;
  using ClosedHandler = std::function<void()>;

  BusMonitor(Receiver receiver, ClosedHandler closed);
  BusMonitor(const BusMonitor&) = delete;
  BusMonitor& operator=(const BusMonitor&) = delete;
  ~BusMonitor();

  // Connects to the session bus and becomes a monitor; the error text on failure.
  std::optional<std::string> start();

private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self);
  static gboolean drain(gpointer self);
  static void connectionClosed(GDBusConnection*, gboolean, GError*, gpointer self);

  Receiver receiver_;
  ClosedHandler closed_;
  GDBusConnection* connection_ = nullptr;
  guint filterId_ = 0;
  std::string ownName_;

  // Shared with GDBus's thread.
  std::mutex mutex_;
  std::vector<Notification> pending_;
  bool drainScheduled_ = false;
  guint drainSource_ = 0;
};

}  // namespace earshot
