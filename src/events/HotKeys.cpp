#include "events/HotKeys.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <utility>

#include "commands/Command.h"
#include "core/HollyhockAppDelegate.h"
#include "core/loop/MainLoop.h"
#include "library/Text.h"

namespace quillet {
namespace {

// keyNameToKeyCodeDic. The punctuation follows the Japanese keyboard: "¥" and "\" are both its
// yen key.
constexpr std::pair<std::string_view, uint16_t> kKeyNameToKeyCode[] = {
    {"tab", 48},     {"space", 49},    {"delete", 51}, {"esc", 53},   {"return", 36}, {"keypad enter", 76},
    {"home", 115},   {"end", 119},     {"left", 123},  {"right", 124}, {"up", 126},    {"down", 125},
    {"pageup", 116}, {"pagedown", 121}, {"help", 114}, {"f1", 122},   {"f2", 120},    {"f3", 99},
    {"f4", 118},     {"f5", 96},       {"f6", 97},     {"f7", 98},    {"f8", 100},    {"f9", 101},
    {"f10", 109},    {"f11", 103},     {"f12", 111},   {"f13", 105},  {"f14", 107},   {"f15", 113},
    {"f16", 106},    {"f17", 64},      {"f18", 79},    {"f19", 80},   {"-", 27},      {"^", 24},
    {"¥", 93},       {"\\", 93},       {"@", 33},      {"[", 30},     {";", 41},      {":", 39},
    {"]", 42},       {",", 43},        {".", 47},      {"/", 44},     {"_", 94},
};
static_assert(std::size(kKeyNameToKeyCode) == 47);

// The physical key (evdev code) of each virtual key code 0-128; 0 where there is none.
constexpr std::array<uint16_t, 129> kVirtualKeyToEvdev = [] {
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
  for (auto [virtualKey, evdev] : keys) t[virtualKey] = evdev;
  return t;
}();

std::optional<std::string> textOf(const ScriptRecord& record, std::string_view key) {
  const ScriptValue* v = findKey(record, key);
  return v ? textualForm(*v) : std::nullopt;
}

}  // namespace

uint32_t modifierMask(const ScriptList& names) {
  static constexpr std::pair<std::string_view, uint32_t> kBits[] = {
      {"command", kCmdKey}, {"shift", kShiftKey}, {"option", kOptionKey}, {"control", kControlKey}};
  uint32_t mask = 0;
  for (const auto& name : names) {
    if (!name.isText()) continue;
    const std::string word = lowercased(name.text());
    for (auto [bitName, bit] : kBits)
      if (word == bitName) mask |= bit;
  }
  return mask;
}

HotKeys::HotKeys(HollyhockAppDelegate& app) : app_(app) {
  app_.platform().hotKeys->onPress = [this](uint32_t id) { hitHotKey(id); };
}

HotKeys::~HotKeys() {
  auto& registry = *app_.platform().hotKeys;
  registry.onPress = nullptr;
  for (const auto& hotKey : registered_) registry.unregisterHotKey(hotKey.id);
}

void HotKeys::registerHotKey(const ScriptValue& entries) {
  if (!entries.isList()) return;
  for (const auto& item : entries.list()) {
    if (!item.isRecord()) continue;
    const ScriptRecord entry = lowercaseKeyDictionary(item.record());
    const auto name = textOf(entry, "name");
    if (!name) continue;
    if (const ScriptValue* enable = findKey(entry, "enable"); enable && readInteger(*enable) == 0) {
      removeHotKey(ScriptValue(ScriptList{ScriptValue(*name)}));
      continue;
    }
    int64_t keyCode = -1;
    if (const ScriptValue* code = findKey(entry, "keycode")) keyCode = readInteger(*code).value_or(-1);
    if (findKey(entry, "keychar")) keyCode = NSStringToKeyCode(textOf(entry, "keychar").value_or(""));
    const ScriptValue* names = findKey(entry, "modifierkeylist");
    const uint32_t mask = names && names->isList() ? modifierMask(names->list()) : 0;
    if (keyCode < 0 || keyCode >= kNoKeyCode || mask == 0) continue;
    const uint32_t id = nextId_++;
    if (app_.platform().hotKeys->registerHotKey(id, uint16_t(keyCode), mask))
      registered_.push_back({*name, uint16_t(keyCode), mask, id});
  }
}

void HotKeys::removeHotKey(const ScriptValue& names) {
  if (!names.isList()) return;
  for (const auto& name : names.list()) {
    if (!name.isText()) continue;
    auto it = std::find_if(registered_.begin(), registered_.end(),
                           [&](const RegisteredHotKey& r) { return r.name == name.text(); });
    if (it == registered_.end()) continue;
    app_.platform().hotKeys->unregisterHotKey(it->id);
    registered_.erase(it);
  }
}

void HotKeys::hitHotKey(uint32_t id) {
  auto it = std::find_if(registered_.begin(), registered_.end(), [&](const RegisteredHotKey& r) { return r.id == id; });
  if (it == registered_.end()) return;
  const std::string name = it->name;
  runOnMainAndWait([&] { doHotKeyWithName(name); });
}

void HotKeys::doHotKeyWithName(const std::string& name) { app_.doAppleScriptWithFunction("doHotKey" + name, {}); }

void HotKeys::buildLayoutMaps() {
  if (layoutMapsBuilt_) return;
  layoutMapsBuilt_ = true;
  auto layout = app_.platform().hotKeys->currentKeyboardLayout();
  if (!layout) return;
  for (uint16_t keyCode = 0; keyCode < kVirtualKeyToEvdev.size(); ++keyCode) {
    if (!kVirtualKeyToEvdev[keyCode]) continue;
    auto character = layout->characterOfKey(kVirtualKeyToEvdev[keyCode]);
    if (!character) continue;
    // A later key code that types the same character wins (the keypad over the main row).
    NSStringToKeyCodeDic_.insert_or_assign(*character, keyCode);
    keyCodeToNSStringDic_.emplace(keyCode, std::move(*character));
  }
}

uint16_t HotKeys::NSStringToKeyCode(std::string_view text) {
  buildLayoutMaps();
  const std::string name = lowercased(text);
  for (auto [keyName, keyCode] : kKeyNameToKeyCode)
    if (keyName == name) return keyCode;
  auto it = NSStringToKeyCodeDic_.find(text);
  return it != NSStringToKeyCodeDic_.end() ? it->second : kNoKeyCode;
}

std::optional<std::string> HotKeys::keyCodeToNSString(uint16_t keyCode) {
  buildLayoutMaps();
  auto it = keyCodeToNSStringDic_.find(keyCode);
  if (it == keyCodeToNSStringDic_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quillet
