#pragma once
// The windows of a Wayland session, as the compositor lists them for task bars
// (zwlr_foreign_toplevel_manager_v1, offered by wlroots' compositors): each one's application id
// (the desktop-file id, or the program's name), title and whether it is the active one. Wayland
// names no process: the list has no process ids.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct wl_seat;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace quillet::platform::linux_desktop {

struct Toplevel {
  std::string applicationId, title;
  bool activated = false;
  friend bool operator==(const Toplevel&, const Toplevel&) = default;
};

class WaylandToplevels {
public:
  WaylandToplevels() = default;
  ~WaylandToplevels();
  WaylandToplevels(const WaylandToplevels&) = delete;
  WaylandToplevels& operator=(const WaylandToplevels&) = delete;

  // Listens to the manager from the moment it is bound: the compositor lists the windows at once.
  void attach(zwlr_foreign_toplevel_manager_v1* manager);
  bool offered() const { return manager_ != nullptr; }
  // In the order the compositor listed them, as of each window's last complete description.
  std::vector<Toplevel> windows() const;
  // Asks the compositor to activate the first window of the application; false when it has none.
  bool activate(const std::string& applicationId, wl_seat* seat);
  // Runs after a window was described anew, listed or closed.
  std::function<void()> changed;

private:
  struct Window {
    WaylandToplevels* owner;
    zwlr_foreign_toplevel_handle_v1* handle;
    Toplevel pending, shown;
  };
  static void onToplevel(void* self, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle);
  static void onFinished(void* self, zwlr_foreign_toplevel_manager_v1*);
  void closed(Window* window);

  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
};

}  // namespace quillet::platform::linux_desktop
