/*
 * Translates between classic virtual key codes, evdev codes, XKB key codes and characters. A fixed
 * table turns a virtual key code into the evdev code at the same position, adding 8 gives the XKB
 * code, and the compiled keymap tells what that key types. A layout owns its keymap and a state
 * with Num Lock locked: the character and keypad lookups read the state, the others the keymap
 * alone. Looking up a character runs the path backwards, from symbol to key, level and held
 * modifiers.
 */
#include "platform/KeyboardLayout.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <utility>

#include "library/Utf16.h"

namespace quillet::platform {
namespace {

// The physical key (evdev code) of each virtual key code 0-128; 0 where there is none.
constexpr std::array<uint16_t, 129> kVirtualKeyToEvdev = [] {
  // Zero-filled first, so codes missing from the list below, such as 52 or 63, read as "no key".
  std::array<uint16_t, 129> t{};
  const std::pair<uint16_t, uint16_t> keys[] = {
      {0, KEY_A},         {1, KEY_S},          {2, KEY_D},          {3, KEY_F},         {4, KEY_H},
      {5, KEY_G},         {6, KEY_Z},          {7, KEY_X},          {8, KEY_C},         {9, KEY_V},
      {10, KEY_102ND},    {11, KEY_B},         {12, KEY_Q},         {13, KEY_W},        {14, KEY_E},
      {15, KEY_R},        {16, KEY_Y},         {17, KEY_T},         {18, KEY_1},        {19, KEY_2},
      {20, KEY_3},        {21, KEY_4},         {22, KEY_6},         {23, KEY_5},        {24, KEY_EQUAL},
      {25, KEY_9},        {26, KEY_7},         {27, KEY_MINUS},     {28, KEY_8},        {29, KEY_0},
      {30, KEY_RIGHTBRACE}, {31, KEY_O},       {32, KEY_U},         {33, KEY_LEFTBRACE}, {34, KEY_I},
      {35, KEY_P},        {36, KEY_ENTER},     {37, KEY_L},         {38, KEY_J},        {39, KEY_APOSTROPHE},
      {40, KEY_K},        {41, KEY_SEMICOLON}, {42, KEY_BACKSLASH}, {43, KEY_COMMA},    {44, KEY_SLASH},
      {45, KEY_N},        {46, KEY_M},         {47, KEY_DOT},       {48, KEY_TAB},      {49, KEY_SPACE},
      {50, KEY_GRAVE},    {51, KEY_BACKSPACE}, {53, KEY_ESC},       {54, KEY_RIGHTMETA}, {55, KEY_LEFTMETA},
      {56, KEY_LEFTSHIFT}, {57, KEY_CAPSLOCK}, {58, KEY_LEFTALT},   {59, KEY_LEFTCTRL}, {60, KEY_RIGHTSHIFT},
      {61, KEY_RIGHTALT}, {62, KEY_RIGHTCTRL}, {64, KEY_F17},       {65, KEY_KPDOT},    {67, KEY_KPASTERISK},
      {69, KEY_KPPLUS},   {71, KEY_NUMLOCK},   {72, KEY_VOLUMEUP},  {73, KEY_VOLUMEDOWN}, {74, KEY_MUTE},
      {75, KEY_KPSLASH},  {76, KEY_KPENTER},   {78, KEY_KPMINUS},   {79, KEY_F18},      {80, KEY_F19},
      {81, KEY_KPEQUAL},  {82, KEY_KP0},       {83, KEY_KP1},       {84, KEY_KP2},      {85, KEY_KP3},
      {86, KEY_KP4},      {87, KEY_KP5},       {88, KEY_KP6},       {89, KEY_KP7},      {90, KEY_F20},
      {91, KEY_KP8},      {92, KEY_KP9},       {93, KEY_YEN},       {94, KEY_RO},       {95, KEY_KPJPCOMMA},
      {96, KEY_F5},       {97, KEY_F6},        {98, KEY_F7},        {99, KEY_F3},       {100, KEY_F8},
      {101, KEY_F9},      {102, KEY_MUHENKAN}, {103, KEY_F11},      {104, KEY_HENKAN},  {105, KEY_F13},
      {106, KEY_F16},     {107, KEY_F14},      {109, KEY_F10},      {110, KEY_COMPOSE}, {111, KEY_F12},
      {113, KEY_F15},     {114, KEY_INSERT},   {115, KEY_HOME},     {116, KEY_PAGEUP},  {117, KEY_DELETE},
      {118, KEY_F4},      {119, KEY_END},      {120, KEY_F2},       {121, KEY_PAGEDOWN}, {122, KEY_F1},
      {123, KEY_LEFT},    {124, KEY_RIGHT},    {125, KEY_DOWN},     {126, KEY_UP},
  };
  // This runs at compile time, so a virtual key code above 128 in the list stops the build instead
  // of writing past the table.
  for (auto [virtualKey, evdev] : keys) t[virtualKey] = evdev;
  return t;
}();

// The virtual key code at the position of a physical key (evdev code); none where there is none.
std::optional<uint16_t> virtualKeyOfEvdev(unsigned evdev) {
  // Evdev code 0 has to be ruled out: it would otherwise match the first gap in the table and come
  // back as virtual key 52.
  for (uint16_t virtualKey = 0; virtualKey < kVirtualKeyToEvdev.size(); ++virtualKey)
    if (evdev != 0 && kVirtualKeyToEvdev[virtualKey] == evdev) return virtualKey;
  return std::nullopt;
}

}  // namespace

unsigned evdevCodeOfVirtualKey(uint16_t virtualKey) {
  // Codes past the table, such as 0xFFFF, give 0 just as gaps within it do, so callers have one
  // value to test.
  return virtualKey < kVirtualKeyToEvdev.size() ? kVirtualKeyToEvdev[virtualKey] : 0;
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromNames(const std::string& layout) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                      &xkb_context_unref);
  if (!context) return nullptr;
  // Fields left null make libxkbcommon use its defaults; an empty layout therefore stays null.
  xkb_rule_names names{};
  if (!layout.empty()) names.layout = layout.c_str();
  xkb_keymap* keymap = xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return nullptr;
  // The context can be released on return because the keymap keeps its own reference to it. The
  // keymap's reference passes to the new object.
  return std::make_unique<KeyboardLayout>(keymap);
}

KeyboardLayout::KeyboardLayout(xkb_keymap* keymap) : keymap_(keymap), state_(xkb_state_new(keymap)) {
  const xkb_mod_index_t numLock = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_NUM);
  // The mask goes in as locked modifiers, as if Num Lock had been switched on: index 4 gives 0x10.
  // Without it the keypad's keys would type End or Left instead of digits. state_ may be null if
  // it could not be created, which the methods reading it check.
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
  // Zero means the key types no character. Values above 0xFFFF would need two UTF-16 units, and
  // surrogates are no characters, so the cast below loses nothing. Control characters pass: Return
  // gives U+000D.
  if (character == 0 || character > 0xFFFF || (character >= 0xD800 && character <= 0xDFFF)) return std::nullopt;
  return utf8FromUtf16(std::u16string(1, char16_t(character)));
}

bool KeyboardLayout::isKeypadKey(unsigned evdevCode) const {
  if (!state_) return false;
  const xkb_keysym_t symbol = xkb_state_key_get_one_sym(state_, evdevCode + 8);
  // The range holds the keypad's digits as well as its navigation symbols, so KP_1 and KP_End both
  // count.
  return symbol >= XKB_KEY_KP_Space && symbol <= XKB_KEY_KP_Equal;
}

std::vector<unsigned> KeyboardLayout::keysOfVirtualKey(uint16_t virtualKey) const {
  std::vector<unsigned> keys;
  // XKB key codes are evdev codes offset by 8.
  if (const unsigned evdev = evdevCodeOfVirtualKey(virtualKey); evdev && xkb_keymap_key_get_name(keymap_, evdev + 8))
    keys.push_back(evdev + 8);
  // The key at the position goes in first, and symbolNameOfVirtualKey relies on that by taking the
  // front. Just 102 and 104 go on to the search by symbol.
  xkb_keysym_t wanted = XKB_KEY_NoSymbol;
  if (virtualKey == 102) wanted = XKB_KEY_Eisu_toggle;
  if (virtualKey == 104) wanted = XKB_KEY_Hiragana_Katakana;
  if (wanted == XKB_KEY_NoSymbol) return keys;
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_); ++key) {
    const xkb_keysym_t* symbols = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap_, key, 0, 0, &symbols);
    // The key at the position may type the wanted symbol itself; the find keeps it from being
    // listed twice.
    if (count > 0 && symbols[0] == wanted && std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
  }
  return keys;
}

std::optional<std::string> KeyboardLayout::symbolNameOfVirtualKey(uint16_t virtualKey) const {
  const auto keys = keysOfVirtualKey(virtualKey);
  const xkb_keysym_t* symbols = nullptr;
  if (keys.empty() || xkb_keymap_key_get_syms_by_level(keymap_, keys.front(), 0, 0, &symbols) <= 0)
    return std::nullopt;
  char name[64];
  if (xkb_keysym_get_name(symbols[0], name, sizeof name) <= 0) return std::nullopt;
  return std::string(name);
}

std::optional<CharacterKeys> KeyboardLayout::keysOfCharacter(char32_t character) const {
  // Keys are matched by symbol, not by the text they produce.
  const xkb_keysym_t wanted = xkb_utf32_to_keysym(character);
  if (wanted == XKB_KEY_NoSymbol) return std::nullopt;
  // The keys that reach a level: the first key (by virtual key code) whose first level types
  // the modifier's symbol, for each modifier that levels use.
  const auto heldKeyOf = [&](xkb_keysym_t symbol) -> std::optional<uint16_t> {
    // Goes through virtual key codes upward, so with the usual modifier keys left Shift is found
    // as 56 and AltGr on the right Alt key as 61.
    for (uint16_t virtualKey = 0; virtualKey < kVirtualKeyToEvdev.size(); ++virtualKey) {
      const unsigned evdev = kVirtualKeyToEvdev[virtualKey];
      const xkb_keysym_t* symbols = nullptr;
      if (evdev && xkb_keymap_key_get_syms_by_level(keymap_, evdev + 8, 0, 0, &symbols) > 0 && symbols[0] == symbol)
        return virtualKey;
    }
    return std::nullopt;
  };
  const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
  const xkb_mod_index_t levelThree = xkb_keymap_mod_get_index(keymap_, "Mod5");
  std::optional<CharacterKeys> best;
  size_t bestLevel = 0;
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_); ++key) {
    // Key codes below 8 have no evdev code, and the subtraction would wrap around.
    const auto virtualKey = key >= 8 ? virtualKeyOfEvdev(key - 8) : std::nullopt;
    if (!virtualKey) continue;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, key, 0);
    // The strict comparison lets the earlier key win a tie. Once a key is found at level 1, later
    // keys are tried at level 0 alone; after a find at level 0, none are.
    for (xkb_level_index_t level = 0; level < levels && (!best || level < bestLevel); ++level) {
      const xkb_keysym_t* symbols = nullptr;
      // A level that yields several symbols at once is passed over.
      if (xkb_keymap_key_get_syms_by_level(keymap_, key, 0, level, &symbols) != 1 || symbols[0] != wanted) continue;
      // The modifiers that select the level; the first set made of Shift and AltGr only.
      xkb_mod_mask_t masks[8];
      const size_t count = xkb_keymap_key_get_mods_for_level(keymap_, key, 0, level, masks, std::size(masks));
      for (size_t i = 0; i < count; ++i) {
        CharacterKeys keys{*virtualKey, {}};
        // Each modifier that a held key can supply is struck from rest. For "A" on a "us" layout,
        // the Shift mask holds 56 and leaves 0, giving key 0 with {56}.
        xkb_mod_mask_t rest = masks[i];
        // An absent modifier has the index XKB_MOD_INVALID, which must be ruled out before
        // shifting by it.
        if (shift != XKB_MOD_INVALID && (rest & (1u << shift))) {
          const auto held = heldKeyOf(XKB_KEY_Shift_L);
          if (!held) continue;
          keys.held.push_back(*held);
          rest &= ~(1u << shift);
        }
        if (levelThree != XKB_MOD_INVALID && (rest & (1u << levelThree))) {
          const auto held = heldKeyOf(XKB_KEY_ISO_Level3_Shift);
          if (!held) continue;
          keys.held.push_back(*held);
          rest &= ~(1u << levelThree);
        }
        // Something else, such as Caps Lock, is still needed, so the next mask is tried. If no
        // mask works, the search moves on to other levels and keys.
        if (rest != 0) continue;
        best = std::move(keys);
        bestLevel = level;
        break;
      }
    }
  }
  return best;
}

}  // namespace quillet::platform
