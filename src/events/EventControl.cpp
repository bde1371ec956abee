// Hot-key presses from the control channel, and the watch and hot keys in its state.

#include "app/ControlChannel.h"
#include "core/HollyhockAppDelegate.h"
#include "platform/Platform.h"
#include "events/FolderWatch.h"
#include "events/HotKeys.h"

namespace quillet {
namespace {

using nlohmann::json;

// {"keycode":49,"modifiers":["command","shift"]}: presses the combination as a keyboard would.
ControlAnswer hotkeyOp(HollyhockAppDelegate& app, const json& request) {
  const auto keyCode = request.find("keycode");
  // The tests run left to right: the value is read only once the key is known to exist, and
  // compared only once it is an integer. So 49 can pass, while "49", 4.5 and -1 are answered with
  // the error. The upper bound also keeps the later conversion to uint16_t from cutting the
  // number.
  if (keyCode == request.end() || !keyCode->is_number_integer() || *keyCode < 0 || *keyCode >= kNoKeyCode)
    return ControlError{"\"keycode\" must be a key code"};
  ScriptList names;
  if (auto modifiers = request.find("modifiers"); modifiers != request.end()) {
    if (!modifiers->is_array()) return ControlError{"\"modifiers\" must be a list of names"};
    for (const auto& m : *modifiers)
      if (m.is_string()) names.emplace_back(m.get<std::string>());
  }
  // A name modifierMask does not know adds no bit, so the press goes ahead with the modifiers that
  // are left. With none left the mask is 0, and nothing fires, because registerHotKey refuses a
  // mask of 0.
  const size_t fired = app.hotKeys().pressHotKey(keyCode->get<uint16_t>(), modifierMask(names));
  return json{{"fired", fired}};
}

void watchState(HollyhockAppDelegate& app, json& state) {
  auto& watch = app.folderWatch();
  state["watch"] = watch.isWatching()
                       ? json{{"folders", watch.watchedFolders()}, {"directories", watch.watchedDirectoryCount()}}
                       : json(nullptr);
}

void hotKeysState(HollyhockAppDelegate& app, json& state) {
  // Made an array from the start, so that having no hot keys gives [] and not null.
  auto hotKeys = json::array();
  for (const auto& h : app.hotKeys().registeredHotKeys())
    hotKeys.push_back({{"name", h.name}, {"keyCode", h.keyCode}, {"modifiers", h.modifiers}});
  state["hotKeys"] = std::move(hotKeys);
}

const ControlOp kOps[] = {{"hotkey", hotkeyOp}};
const StateContributor kState[] = {watchState, hotKeysState};

}  // namespace

std::span<const ControlOp> eventControlOps() { return kOps; }
std::span<const StateContributor> eventStateContributors() { return kState; }

}  // namespace quillet
