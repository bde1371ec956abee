#include "platform/KeyboardLayout.h"

#include <xkbcommon/xkbcommon.h>

#include "library/Utf16.h"

namespace quillet::platform {

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromNames(const std::string& layout) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                      &xkb_context_unref);
  if (!context) return nullptr;
  xkb_rule_names names{};
  if (!layout.empty()) names.layout = layout.c_str();
  xkb_keymap* keymap = xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return nullptr;
  return std::make_unique<KeyboardLayout>(keymap);
}

KeyboardLayout::KeyboardLayout(xkb_keymap* keymap) : keymap_(keymap), state_(xkb_state_new(keymap)) {
  const xkb_mod_index_t numLock = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_NUM);
  if (state_ && numLock != XKB_MOD_INVALID) xkb_state_update_mask(state_, 0, 0, 1u << numLock, 0, 0, 0);
}

KeyboardLayout::~KeyboardLayout() {
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
}

std::optional<std::string> KeyboardLayout::characterOfKey(unsigned evdevCode) const {
  if (!state_) return std::nullopt;
  // XKB key codes are evdev codes offset by 8.
  const uint32_t character = xkb_state_key_get_utf32(state_, evdevCode + 8);
  if (character == 0 || character > 0xFFFF || (character >= 0xD800 && character <= 0xDFFF)) return std::nullopt;
  return utf8FromUtf16(std::u16string(1, char16_t(character)));
}

}  // namespace quillet::platform
