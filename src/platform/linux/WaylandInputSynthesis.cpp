#include "platform/linux/WaylandInputSynthesis.h"

#include <fmt/format.h>
#include <glib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/KeyboardLayout.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace quillet::platform::linux_desktop {
namespace {

constexpr uint32_t kKeymapFormatXkbV1 = 1;   // wl_keyboard's keymap formats
constexpr uint32_t kKeyReleased = 0, kKeyPressed = 1;
// How long keys for an application wait for its window to become the active one.
constexpr auto kActivationWait = std::chrono::milliseconds(300);
// The one key of a keymap made for one character: evdev code 1, XKB key code 9.
constexpr uint32_t kLoneKey = 1;

uint32_t milliseconds() {
  using namespace std::chrono;
  return uint32_t(duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::unique_ptr<WaylandInputSynthesis> WaylandInputSynthesis::make(std::shared_ptr<WaylandConnection> wayland,
                                                                   DesktopFrame frame, WindowsOfProcess windowsOf,
                                                                   SystemLog& log) {
  if (!wayland || !wayland->virtualKeyboards() || !wayland->seat()) return nullptr;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{};
  xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (!keymap) {
    log.write("Keys cannot be made on this Wayland session: the keyboard layout could not be compiled.");
    xkb_context_unref(context);
    return nullptr;
  }
  zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(wayland->virtualKeyboards(), wayland->seat());
  std::unique_ptr<WaylandInputSynthesis> synthesis(
      new WaylandInputSynthesis(std::move(wayland), keyboard, context, keymap, std::move(frame), std::move(windowsOf)));
  if (synthesis->keymapText_.empty() || !synthesis->sendKeymap(synthesis->keymapText_)) return nullptr;
  if (!synthesis->pointer_)
    log.write("The mouse cannot be moved or clicked on this Wayland session: the compositor offers no pointer of the "
              "runtime's own (zwlr_virtual_pointer_v1).");
  synthesis->settle();
  return synthesis->wayland_->alive() ? std::move(synthesis) : nullptr;
}

WaylandInputSynthesis::WaylandInputSynthesis(std::shared_ptr<WaylandConnection> wayland,
                                             zwp_virtual_keyboard_v1* keyboard, xkb_context* context,
                                             xkb_keymap* keymap, DesktopFrame frame, WindowsOfProcess windowsOf)
    : wayland_(std::move(wayland)), keyboard_(keyboard), frame_(std::move(frame)), windowsOf_(std::move(windowsOf)),
      context_(context), keymap_(keymap),
      state_(xkb_state_new(keymap)) {
  if (wayland_->virtualPointers())
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(wayland_->virtualPointers(), wayland_->seat());
  if (char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1)) {
    keymapText_ = text;
    free(text);
  }
}

WaylandInputSynthesis::~WaylandInputSynthesis() {
  if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
  zwp_virtual_keyboard_v1_destroy(keyboard_);
  wayland_->flush();
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

bool WaylandInputSynthesis::sendKeymap(const std::string& text) {
  // The compositor maps the keymap from a file it is handed, NUL included.
  const int fd = memfd_create("quillet-keymap", MFD_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.c_str(), text.size() + 1) == ssize_t(text.size() + 1);
  if (written) zwp_virtual_keyboard_v1_keymap(keyboard_, kKeymapFormatXkbV1, fd, uint32_t(text.size() + 1));
  close(fd);
  return written;
}

void WaylandInputSynthesis::focusApplication(int64_t processIdentifier) {
  const auto applicationId = windowsOf_ ? windowsOf_(processIdentifier) : std::nullopt;
  WaylandToplevels& windows = wayland_->toplevels();
  if (!applicationId || !wayland_->alive() || !windows.activate(*applicationId, wayland_->seat())) return;
  const auto activated = [&] {
    return std::ranges::any_of(windows.windows(), [&](const Toplevel& w) {
      return w.applicationId == *applicationId && w.activated;
    });
  };
  const auto until = std::chrono::steady_clock::now() + kActivationWait;
  for (settle(); !activated() && std::chrono::steady_clock::now() < until; settle()) g_usleep(10'000);
}

void WaylandInputSynthesis::postKey(uint16_t keyCode, bool down) {
  const unsigned evdev = evdevCodeOfVirtualKey(keyCode);
  if (!evdev || !wayland_->alive()) return;
  // Modifier keys change the keyboard's modifiers, which the compositor takes from the client.
  zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), evdev, down ? kKeyPressed : kKeyReleased);
  xkb_state_update_key(state_, evdev + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  sendModifiers();
  settle();
}

void WaylandInputSynthesis::sendModifiers() {
  const uint32_t now[4] = {xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                           xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                           xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                           xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE)};
  if (std::equal(std::begin(now), std::end(now), std::begin(sentModifiers_))) return;
  std::copy(std::begin(now), std::end(now), std::begin(sentModifiers_));
  zwp_virtual_keyboard_v1_modifiers(keyboard_, now[0], now[1], now[2], now[3]);
}

bool WaylandInputSynthesis::typeUnmappedCharacter(char32_t character) {
  const xkb_keysym_t symbol = xkb_utf32_to_keysym(character);
  char name[64];
  if (symbol == XKB_KEY_NoSymbol || xkb_keysym_get_name(symbol, name, sizeof name) <= 0 || !wayland_->alive())
    return false;
  const std::string lone = fmt::format(
      "xkb_keymap {{\n"
      "  xkb_keycodes \"quillet\" {{ minimum = 8; maximum = {0}; <K1> = {0}; }};\n"
      "  xkb_types \"quillet\" {{ include \"complete\" }};\n"
      "  xkb_compatibility \"quillet\" {{ include \"complete\" }};\n"
      "  xkb_symbols \"quillet\" {{ key <K1> {{ [ {1} ] }}; }};\n"
      "}};\n",
      kLoneKey + 8, name);
  if (!sendKeymap(lone)) return false;
  // The lone keymap has no modifiers held: what the script holds comes back with the layout's.
  zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
  zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), kLoneKey, kKeyPressed);
  zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), kLoneKey, kKeyReleased);
  sendKeymap(keymapText_);
  std::fill(std::begin(sentModifiers_), std::end(sentModifiers_), 0);
  sendModifiers();
  settle();
  return true;
}

void WaylandInputSynthesis::movePointer(Point at) {
  const auto frame = frame_ ? frame_() : std::nullopt;
  if (!pointer_ || !wayland_->alive() || !frame || frame->width < 1 || frame->height < 1) return;
  const auto within = [](double value, double extent) { return uint32_t(std::clamp(std::lround(value), 0L, long(extent) - 1)); };
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, milliseconds(), within(at.x - frame->x, frame->width),
                                          within(at.y - frame->y, frame->height), uint32_t(frame->width),
                                          uint32_t(frame->height));
  zwlr_virtual_pointer_v1_frame(pointer_);
  settle();
}

void WaylandInputSynthesis::sendButton(MouseButton button, bool down) {
  const uint32_t code = button == MouseButton::Right ? BTN_RIGHT : button == MouseButton::Middle ? BTN_MIDDLE : BTN_LEFT;
  zwlr_virtual_pointer_v1_button(pointer_, milliseconds(), code, down ? kKeyPressed : kKeyReleased);
  zwlr_virtual_pointer_v1_frame(pointer_);
}

void WaylandInputSynthesis::pressButton(MouseButton button, Point at, int64_t clickCount, uint64_t modifierFlags) {
  if (!pointer_ || !wayland_->alive()) return;
  movePointer(at);
  clicks_.press(
      button, at, clickCount, modifierFlags, [this](uint16_t keyCode, bool down) { postKey(keyCode, down); },
      [this, button](bool down) { sendButton(button, down); });
  settle();
}

void WaylandInputSynthesis::releaseButton(MouseButton button, Point at) {
  if (!pointer_ || !wayland_->alive()) return;
  movePointer(at);
  sendButton(button, false);
  settle();
  clicks_.released(button, at);
}

void WaylandInputSynthesis::settle() {
  wayland_->roundTrip();
}

}  // namespace quillet::platform::linux_desktop
