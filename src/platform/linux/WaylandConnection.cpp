/*
 * Opens a client connection, binds the globals the runtime uses and then reads events from the
 * GLib main loop. The constructor's round trip runs the registry callbacks, so the globals listed
 * at the start are bound before open() returns. After that, onReadable and roundTrip both read the
 * same display and dispatch its default queue. The first failure sets failed_ for good, which
 * turns flush and roundTrip into no-ops.
 */
#include "platform/linux/WaylandConnection.h"

#include <glib-unix.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>

#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"
#include "library/loop/ScriptInterrupt.h"
#include "xdg-output-unstable-v1-client.h"

namespace quillet::platform::linux_desktop {
namespace {

// How long a request waits for the compositor to have handled it.
constexpr auto kRoundTripLimit = std::chrono::seconds(2);

}  // namespace

std::shared_ptr<WaylandConnection> WaylandConnection::open(SystemLog& log) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  std::shared_ptr<WaylandConnection> connection(new WaylandConnection(display, log));
  // A connection that failed in the constructor is destroyed here, and the caller gets null just
  // as when there is no compositor.
  return connection->alive() ? connection : nullptr;
}

WaylandConnection::WaylandConnection(wl_display* display, SystemLog& log) : display_(display), log_(log) {
  static const wl_registry_listener listener{&WaylandConnection::onGlobal, &WaylandConnection::onGlobalRemove};
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &listener, this);
  if (wl_display_roundtrip(display_) < 0) {
    fail("it did not list its globals");
    return;
  }
  // Added only after the first round trip succeeded, so watch_ stays 0 on a failed start and the
  // destructor has no source to remove.
  watch_ = g_unix_fd_add(wl_display_get_fd(display_), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                         &WaylandConnection::onReadable, this);
}

WaylandConnection::~WaylandConnection() {
  if (watch_) g_source_remove(watch_);
  // Everything bound on the display goes before it is disconnected, as proxies may not outlive
  // their display.
  toplevels_.reset();
  outputs_.reset();
  if (keyboards_) zwp_virtual_keyboard_manager_v1_destroy(keyboards_);
  if (pointers_) zwlr_virtual_pointer_manager_v1_destroy(pointers_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  // Sends the destroy requests still queued; disconnecting alone does not flush them.
  wl_display_flush(display_);
  wl_display_disconnect(display_);
}

// Runs for the globals listed at the start and for those announced later. Seat, managers and
// window list keep the first one offered, while each output is added under its registry name. An
// output offered at version 4 is bound at 2, one offered at 1 stays at 1.
void WaylandConnection::onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                                 uint32_t version) {
  auto& self = *static_cast<WaylandConnection*>(data);
  // The first seat is the user's; every interface is bound at the version written here, or the
  // compositor's where that is older.
  if (!std::strcmp(interface, wl_seat_interface.name) && !self.seat_)
    self.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (!std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) && !self.keyboards_)
    self.keyboards_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  else if (!std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) && !self.pointers_)
    self.pointers_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  else if (!std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) && !self.toplevels_->offered())
    self.toplevels_->attach(static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, 1)));
  else if (!std::strcmp(interface, wl_output_interface.name))
    self.outputs_->addOutput(name, static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u))));
  else if (!std::strcmp(interface, zxdg_output_manager_v1_interface.name))
    self.outputs_->attachManager(static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 2u))));
}

// The event carries only a number, so the name of any removed global is passed on, not just an
// output's.
void WaylandConnection::onGlobalRemove(void* data, wl_registry*, uint32_t name) {
  static_cast<WaylandConnection*>(data)->outputs_->removeOutput(name);
}

gboolean WaylandConnection::onReadable(gint, GIOCondition condition, gpointer data) {
  auto& self = *static_cast<WaylandConnection*>(data);
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared first and the destructor
    // does not remove it again.
    self.watch_ = 0;
    self.fail("the connection closed");
    return G_SOURCE_REMOVE;
  }
  // A nonzero prepare means events are already queued: nothing is read this time, and the dispatch
  // below empties the queue so that a later call can read.
  if (wl_display_prepare_read(self.display_) == 0 && wl_display_read_events(self.display_) < 0) {
    self.watch_ = 0;
    self.fail("the connection failed");
    return G_SOURCE_REMOVE;
  }
  wl_display_dispatch_pending(self.display_);
  return G_SOURCE_CONTINUE;
}

// Sends a sync request and reads events until its callback fires. Other listeners run meanwhile,
// so a caller's state may change during the wait.
bool WaylandConnection::roundTrip() {
  if (!alive()) return false;
  bool done = false;
  static const wl_callback_listener listener{[](void* done, wl_callback*, uint32_t) { *static_cast<bool*>(done) = true; }};
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &listener, &done);
  const auto until = std::chrono::steady_clock::now() + kRoundTripLimit;
  while (!done && alive()) {
    // Repeated on each pass, since a full socket buffer may have left requests unsent.
    flush();
    if (wl_display_prepare_read(display_) != 0) {
      // Reading may only be prepared on an empty queue; the events dispatched here may include the
      // awaited answer, so the loop condition is checked again.
      wl_display_dispatch_pending(display_);
      continue;
    }
    // The limit covers the whole wait, not each pass: after 0.5 seconds of other events, 1.5
    // remain.
    const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0 || scriptInterrupt::waitUnlessStopped(left, wl_display_get_fd(display_)) !=
                         scriptInterrupt::WaitEnd::Ready) {
      // A prepared read must be either carried out or cancelled, or other readers of the display
      // would wait for it.
      wl_display_cancel_read(display_);
      break;
    }
    if (wl_display_read_events(display_) < 0) fail("the connection failed");
    else wl_display_dispatch_pending(display_);
  }
  // Destroyed answered or not: an answer that comes later finds no listener.
  wl_callback_destroy(callback);
  return done;
}

void WaylandConnection::flush() {
  // EAGAIN is no failure: the socket is full and the rest stays queued for a later flush.
  if (alive() && wl_display_flush(display_) < 0 && errno != EAGAIN) fail("a request could not be sent");
}

// Only the first reason is logged. The display stays open until the destructor, so pointers handed
// out earlier remain valid.
void WaylandConnection::fail(const char* why) {
  if (failed_) return;
  failed_ = true;
  const int error = wl_display_get_error(display_);
  log_.write(std::string("The Wayland compositor cannot be used for keys and mouse: ") + why +
             (error ? std::string(" (") + std::strerror(error) + ")" : std::string()) + ".");
}

}  // namespace quillet::platform::linux_desktop
