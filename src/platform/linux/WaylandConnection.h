#pragma once
// The runtime's own connection to the Wayland compositor of the session (WAYLAND_DISPLAY), for
// the protocols through which a compositor lets a client act for the user (a keyboard and a
// pointer of the client's own) and lists the session's windows and outputs. Its events are read on
// the main loop; nothing here blocks but the round trip that lists the compositor's globals at the
// start and the bounded ones of roundTrip.

#include <glib.h>

#include <cstdint>
#include <memory>

#include "library/SystemLog.h"
#include "platform/linux/WaylandOutputs.h"
#include "platform/linux/WaylandToplevels.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_virtual_pointer_manager_v1;

namespace quillet::platform::linux_desktop {

class WaylandConnection {
public:
  // Nothing when the session has no compositor the runtime can reach.
  static std::shared_ptr<WaylandConnection> open(SystemLog& log);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  // The compositor's globals the runtime uses; null where the compositor offers none.
  wl_seat* seat() const { return seat_; }
  zwp_virtual_keyboard_manager_v1* virtualKeyboards() const { return keyboards_; }
  zwlr_virtual_pointer_manager_v1* virtualPointers() const { return pointers_; }
  // The session's windows; not offered() where the compositor does not list them.
  WaylandToplevels& toplevels() { return *toplevels_; }
  // The session's outputs, as the compositor announces them.
  WaylandOutputs& outputs() { return *outputs_; }
  // False once the compositor has gone or closed the connection.
  bool alive() const { return display_ && !failed_; }
  // Sends what the requests made so far have queued.
  void flush();
  // Sends them and waits until the compositor has handled them: two seconds at the most, and not
  // past a quit. False when it did not answer.
  bool roundTrip();

private:
  WaylandConnection(wl_display* display, SystemLog& log);
  static void onGlobal(void* self, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
  static void onGlobalRemove(void* self, wl_registry*, uint32_t name);
  static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);
  void fail(const char* why);

  wl_display* display_;
  SystemLog& log_;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards_ = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers_ = nullptr;
  // These go before the display.
  std::unique_ptr<WaylandToplevels> toplevels_ = std::make_unique<WaylandToplevels>();
  std::unique_ptr<WaylandOutputs> outputs_ = std::make_unique<WaylandOutputs>();
  guint watch_ = 0;
  bool failed_ = false;
};

}  // namespace quillet::platform::linux_desktop
