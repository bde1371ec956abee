#pragma once
// One interface of the desktop portal (org.freedesktop.portal.Desktop), followed on a session
// bus connection of its own: whether the session's portal offers it (one property read once per
// owner tells), who the portal is (its unique name: only it is heard, and only when this user
// holds it), and the requests made to it. A portal that goes away (or restarts) takes its
// sessions with it: gone() says so, and an owner that comes back is read anew.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/SystemLog.h"
#include "platform/dbus/SessionBus.h"
#include "platform/linux/PortalRequests.h"

namespace quillet::platform::linux_desktop {

class PortalInterface {
public:
  struct Events {
    // The portal offers the interface; the property's value.
    std::function<void(GVariant* property)> offered;
    // The session has no portal, or its portal not the interface: said once.
    std::function<void(const std::string& why)> absent;
    // The portal's owner went away: its sessions are gone.
    std::function<void()> gone;
  };
  PortalInterface(std::string interface, std::string property, SystemLog& log, Events events);
  ~PortalInterface();
  PortalInterface(const PortalInterface&) = delete;
  PortalInterface& operator=(const PortalInterface&) = delete;

  const std::string& interface() const { return interface_; }
  GDBusConnection* connection() const { return bus_->connection(); }
  const std::string& owner() const { return requests_.owner(); }
  PortalRequests& requests() { return requests_; }
  // Subscribes to one of the interface's signals from the portal's owner; undone when it goes.
  void subscribe(const char* member, GDBusSignalCallback callback, gpointer data);
  // A call on an object of the portal that answers nothing the caller waits for.
  void tell(const std::string& path, const char* interface, const char* method, GVariant* parameters);

private:
  void watch(GDBusConnection* connection);
  void appeared(const std::string& owner);
  void readProperty(const std::string& owner);
  void vanished();
  void unsubscribeAll();

  std::string interface_, property_;
  Events events_;
  GCancellable* cancellable_;
  PortalRequests requests_;
  guint nameWatch_ = 0;
  bool everAppeared_ = false;
  std::vector<guint> subscriptions_;
  std::unique_ptr<SessionBus> bus_;  // last: its callbacks use everything above
};

}  // namespace quillet::platform::linux_desktop
