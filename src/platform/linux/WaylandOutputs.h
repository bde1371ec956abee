#pragma once
// The outputs (monitors) of a Wayland session, with the part of the compositor's layout each
// shows: its logical position and size (zxdg_output_v1, where the compositor offers it, else the
// output's mode divided by its scale).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Geometry.h"

struct wl_output;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace quillet::platform::linux_desktop {

class WaylandOutputs {
public:
  WaylandOutputs() = default;
  ~WaylandOutputs();
  WaylandOutputs(const WaylandOutputs&) = delete;
  WaylandOutputs& operator=(const WaylandOutputs&) = delete;

  // The registry's globals, as they come and go.
  void addOutput(uint32_t name, wl_output* output);
  void removeOutput(uint32_t name);
  void attachManager(zxdg_output_manager_v1* manager);

  // In the order the compositor announced them, as of each one's last complete description.
  std::vector<Rect> frames() const;
  // Runs after an output was described anew, added or removed.
  std::function<void()> changed;

private:
  struct Output {
    WaylandOutputs* owner;
    uint32_t name;
    wl_output* output;
    zxdg_output_v1* logical = nullptr;
    int32_t scale = 1;
    Rect mode, position;  // the mode's pixels; the logical rectangle once known
    bool logicalKnown = false;
    Rect shown;
  };
  void describe(Output& output);
  void settled(Output& output);

  zxdg_output_manager_v1* manager_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace quillet::platform::linux_desktop
