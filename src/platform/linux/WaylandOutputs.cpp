#include "platform/linux/WaylandOutputs.h"

#include <wayland-client.h>

#include <algorithm>

#include "xdg-output-unstable-v1-client.h"

namespace quillet::platform::linux_desktop {

WaylandOutputs::~WaylandOutputs() {
  for (auto& output : outputs_) {
    if (output->logical) zxdg_output_v1_destroy(output->logical);
    wl_output_destroy(output->output);
  }
  if (manager_) zxdg_output_manager_v1_destroy(manager_);
}

void WaylandOutputs::addOutput(uint32_t name, wl_output* output) {
  static const wl_output_listener listener{
      [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {},
      [](void* o, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
        if (flags & WL_OUTPUT_MODE_CURRENT) static_cast<Output*>(o)->mode = Rect{0, 0, double(width), double(height)};
      },
      [](void* o, wl_output*) {
        auto& output = *static_cast<Output*>(o);
        output.owner->settled(output);
      },
      [](void* o, wl_output*, int32_t factor) { static_cast<Output*>(o)->scale = std::max(1, factor); },
      nullptr,  // name and description: bound at a version that has neither
      nullptr,
  };
  auto described = std::make_unique<Output>();
  described->owner = this;
  described->name = name;
  described->output = output;
  outputs_.push_back(std::move(described));
  wl_output_add_listener(output, &listener, outputs_.back().get());
  describe(*outputs_.back());
}

void WaylandOutputs::attachManager(zxdg_output_manager_v1* manager) {
  manager_ = manager;
  for (auto& output : outputs_) describe(*output);
}

void WaylandOutputs::describe(Output& output) {
  if (!manager_ || output.logical) return;
  static const zxdg_output_v1_listener listener{
      [](void* o, zxdg_output_v1*, int32_t x, int32_t y) {
        auto& output = *static_cast<Output*>(o);
        output.position.x = x;
        output.position.y = y;
      },
      [](void* o, zxdg_output_v1*, int32_t width, int32_t height) {
        auto& output = *static_cast<Output*>(o);
        output.position.width = width;
        output.position.height = height;
        output.logicalKnown = true;
      },
      [](void* o, zxdg_output_v1*) {
        auto& output = *static_cast<Output*>(o);
        output.owner->settled(output);
      },
      [](void*, zxdg_output_v1*, const char*) {},
      [](void*, zxdg_output_v1*, const char*) {},
  };
  output.logical = zxdg_output_manager_v1_get_xdg_output(manager_, output.output);
  zxdg_output_v1_add_listener(output.logical, &listener, &output);
}

void WaylandOutputs::settled(Output& output) {
  // Without the logical rectangle the mode in logical pixels stands for it, placed at the origin.
  Rect shown = output.logicalKnown ? output.position
                                   : Rect{0, 0, output.mode.width / output.scale, output.mode.height / output.scale};
  if (shown == output.shown || shown.width <= 0 || shown.height <= 0) return;
  output.shown = shown;
  if (changed) changed();
}

void WaylandOutputs::removeOutput(uint32_t name) {
  auto found = std::ranges::find_if(outputs_, [&](const auto& o) { return o->name == name; });
  if (found == outputs_.end()) return;
  if ((*found)->logical) zxdg_output_v1_destroy((*found)->logical);
  wl_output_destroy((*found)->output);
  outputs_.erase(found);
  if (changed) changed();
}

std::vector<Rect> WaylandOutputs::frames() const {
  std::vector<Rect> frames;
  for (const auto& output : outputs_)
    if (output->shown.width > 0) frames.push_back(output->shown);
  return frames;
}

}  // namespace quillet::platform::linux_desktop
