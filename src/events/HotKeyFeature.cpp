// Hot keys in the runtime: their settings keys, presses from the control channel, and the
// registered hot keys in its state.

#include "core/ControlOps.h"
#include "core/Feature.h"
#include "core/HandlerCatalogue.h"
#include "events/EventSettings.h"
#include "events/HotKeys.h"
#include "platform/Platform.h"

namespace quillet {
namespace {

using nlohmann::json;

// {"keycode":49,"modifiers":["command","shift"]} or {"keychar":"s",…}: presses the combination as
// a keyboard would. "keychar" is resolved as a hot key's is (a key name, or a character of the
// layout) and replaces "keycode".
ControlAnswer hotkeyOp(HotKeys& hotKeys, const json& request) {
  uint16_t keyCode = kNoKeyCode;
  if (const auto keychar = request.find("keychar"); keychar != request.end()) {
    if (!keychar->is_string()) return ControlError{"\"keychar\" must be a key name or a character"};
    keyCode = hotKeys.NSStringToKeyCode(keychar->get<std::string>());
    if (keyCode == kNoKeyCode)
      return ControlError{"\"keychar\" is neither a key name nor a character of the keyboard layout"};
  } else {
    const auto code = request.find("keycode");
    if (code == request.end() || !code->is_number_integer() || *code < 0 || *code >= kNoKeyCode)
      return ControlError{"\"keycode\" must be a key code (or give \"keychar\")"};
    keyCode = code->get<uint16_t>();
  }
  ScriptList names;
  if (auto modifiers = request.find("modifiers"); modifiers != request.end()) {
    if (!modifiers->is_array()) return ControlError{"\"modifiers\" must be a list of names"};
    for (const auto& m : *modifiers)
      if (m.is_string()) names.emplace_back(m.get<std::string>());
  }
  const size_t fired = hotKeys.pressHotKey(keyCode, modifierMask(names));
  return json{{"fired", fired}};
}

void hotKeysState(HotKeys& hotKeys, json& state) {
  // Stays [] when nothing is registered.
  auto registered = json::array();
  for (const auto& h : hotKeys.registeredHotKeys())
    registered.push_back({{"name", h.name}, {"keyCode", h.keyCode}, {"modifiers", h.modifiers}});
  state["hotKeys"] = std::move(registered);
}

const ControlOpFor<HotKeys> kHotKeyOps[] = {{"hotkey", hotkeyOp}};
const StateContributorFor<HotKeys> kHotKeyState[] = {hotKeysState};

constexpr HandlerEntry kHotKeyHandlers[] = {
    {"doHotKey<name>", "", "", "the hot key registered under <name> in \"hotkeylist\" is pressed"},
};

}  // namespace

void installHotKeys(FeatureServices& services) {
  auto& hotKeys = services.components.make<HotKeys>(services.calls, *services.platform.hotKeys, services.diagnostics);
  services.settings.addRows(hotKeySettingsRows(), hotKeys);
  services.control.addOps(kHotKeyOps, hotKeys);
  services.control.addStateContributors(kHotKeyState, hotKeys);
  services.handlers.addEntries(kHotKeyHandlers);
  services.offered.keyNames = &hotKeys;
}

}  // namespace quillet
