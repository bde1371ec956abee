#include "platform/linux/WaylandToplevels.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace quillet::platform::linux_desktop {
namespace {

constexpr uint32_t kActivated = ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;

}  // namespace

WaylandToplevels::~WaylandToplevels() {
  for (auto& window : windows_) zwlr_foreign_toplevel_handle_v1_destroy(window->handle);
  if (manager_) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
}

void WaylandToplevels::attach(zwlr_foreign_toplevel_manager_v1* manager) {
  static const zwlr_foreign_toplevel_manager_v1_listener listener{&WaylandToplevels::onToplevel,
                                                                   &WaylandToplevels::onFinished};
  manager_ = manager;
  zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &listener, this);
}

std::vector<Toplevel> WaylandToplevels::windows() const {
  std::vector<Toplevel> shown;
  for (const auto& window : windows_) shown.push_back(window->shown);
  return shown;
}

bool WaylandToplevels::activate(const std::string& applicationId, wl_seat* seat) {
  auto found = std::ranges::find_if(windows_, [&](const auto& w) { return w->shown.applicationId == applicationId; });
  if (found == windows_.end() || !seat) return false;
  zwlr_foreign_toplevel_handle_v1_activate((*found)->handle, seat);
  return true;
}

void WaylandToplevels::onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                                  zwlr_foreign_toplevel_handle_v1* handle) {
  auto& self = *static_cast<WaylandToplevels*>(data);
  static const zwlr_foreign_toplevel_handle_v1_listener listener{
      [](void* w, zwlr_foreign_toplevel_handle_v1*, const char* title) {
        static_cast<Window*>(w)->pending.title = title ? title : "";
      },
      [](void* w, zwlr_foreign_toplevel_handle_v1*, const char* id) {
        static_cast<Window*>(w)->pending.applicationId = id ? id : "";
      },
      [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
      [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
      [](void* w, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
        bool activated = false;
        const auto* state = static_cast<const uint32_t*>(states->data);
        for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) activated = activated || state[i] == kActivated;
        static_cast<Window*>(w)->pending.activated = activated;
      },
      [](void* w, zwlr_foreign_toplevel_handle_v1*) {
        auto& window = *static_cast<Window*>(w);
        if (window.shown == window.pending) return;
        window.shown = window.pending;
        if (window.owner->changed) window.owner->changed();
      },
      [](void* w, zwlr_foreign_toplevel_handle_v1*) {
        auto& window = *static_cast<Window*>(w);
        window.owner->closed(&window);
      },
  };
  self.windows_.push_back(std::make_unique<Window>(Window{&self, handle, {}, {}}));
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, self.windows_.back().get());
}

void WaylandToplevels::onFinished(void* data, zwlr_foreign_toplevel_manager_v1*) {
  // The compositor will list no more windows; those listed still report until they close.
  auto& self = *static_cast<WaylandToplevels*>(data);
  zwlr_foreign_toplevel_manager_v1_destroy(self.manager_);
  self.manager_ = nullptr;
}

void WaylandToplevels::closed(Window* window) {
  zwlr_foreign_toplevel_handle_v1_destroy(window->handle);
  std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
  if (changed) changed();
}

}  // namespace quillet::platform::linux_desktop
