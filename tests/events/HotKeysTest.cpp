/*
 * Checks how "hotkeylist" entries in the settings turn into registrations of a key code and a
 * modifier mask, and how a press reaches the script. The fixture applies settings records to an
 * in-process applet, reads the result back from a headless registry, and simulates presses there,
 * so no desktop is involved. The key lookups are also tested directly, under several keyboard
 * layouts.
 */
#include <gtest/gtest.h>

#include "core/SettingsInterpreter.h"
#include "events/HotKeys.h"
#include "platform/InputState.h"
#include "platform/headless/HeadlessHotKeyRegistry.h"
#include "support/HandlerCalls.h"
#include "support/ScopedEnv.h"
#include "support/TestApplet.h"

using namespace quillet;
using quillet::platform::headless::HeadlessHotKeyRegistry;
using quillet::testing::HandlerCalls;
using quillet::testing::TestApplet;

namespace {

ScriptValue text(const char* t) { return ScriptValue(t); }

ScriptValue modifiers(std::initializer_list<const char*> names) {
  ScriptList list;
  for (const char* n : names) list.emplace_back(n);
  return ScriptValue(std::move(list));
}

// The applet comes first because the recorder is built from it. Registrations last as long as the
// fixture, so a test that applies several records has to withdraw the earlier ones or count them
// in.
struct HotKeysTest : ::testing::Test {
  TestApplet t;
  HandlerCalls recorded{t.app()};
  HotKeys& hotKeys() { return t.app().component<HotKeys>(); }
  // The cast is unchecked: it holds only while the test applet runs on the headless platform.
  HeadlessHotKeyRegistry& registry() { return static_cast<HeadlessHotKeyRegistry&>(*t.app().platform().hotKeys); }
  void apply(ScriptRecord record) { t.app().settings().applySettingsValue(ScriptValue(std::move(record))); }
  void registerEntries(ScriptList entries) { apply({{"hotkeylist", ScriptValue(std::move(entries))}}); }
  // Keeps the registry's order, which the expected lists rely on, and drops everything but key
  // code and mask.
  std::vector<std::pair<uint16_t, uint32_t>> registered() {
    std::vector<std::pair<uint16_t, uint32_t>> found;
    for (const auto& r : registry().registrations()) found.emplace_back(r.keyCode, r.modifiers);
    return found;
  }
};

}  // namespace

// Key names are found in any letter case, and two characters may share a key, as the yen sign and
// the backslash do with 93. An unknown or empty name gives kNoKeyCode, while the reverse lookup
// gives an empty optional, also for a code beyond the table such as 300.
TEST_F(HotKeysTest, KeyNamesAndCharactersOfAUsLayout) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"Space", 49}, {"¥", 93},   {"\\", 93}, {"F12", 111}, {"KEYPAD ENTER", 76}, {"_", 94},
      {"a", 0},      {"A", 0 /* the key of "a", no shift */},      {"1", 18},   {"=", 24}, {"`", 50},
      {"nosuchkey", kNoKeyCode}, {"", kNoKeyCode},
  };
  for (auto [name, keyCode] : cases) EXPECT_EQ(hotKeys().NSStringToKeyCode(name), keyCode) << name;
  EXPECT_EQ(hotKeys().keyCodeToNSString(0), "a");
  EXPECT_EQ(hotKeys().keyCodeToNSString(18), "1");
  EXPECT_EQ(hotKeys().keyCodeToNSString(49), " ");
  EXPECT_EQ(hotKeys().keyCodeToNSString(122), std::nullopt);  // F1 types nothing
  EXPECT_EQ(hotKeys().keyCodeToNSString(300), std::nullopt);
}

// A character is typed by the main keyboard's key wherever the keypad types it too: the keypad's
// keys type End, Down, ... while Num Lock is off. The keypad's own key is left for what only it
// types unshifted, and key codes and key names keep naming the keypad.
TEST(HotKeyCharacters, TheMainKeyboardBeforeTheKeypad) {
  // One layout with the characters to look up and the key code each must give.
  struct Case {
    const char* layout;
    std::vector<std::pair<const char*, uint16_t>> keys;
  } cases[] = {
      {"us",
       {{"0", 29}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23}, {"6", 22}, {"7", 26}, {"8", 28}, {"9", 25},
        {"=", 24}, {"-", 27}, {"/", 44}, {".", 47}, {"q", 12}, {"z", 6}, {"m", 46},
        // Typed unshifted by the keypad only.
        {"+", 69}, {"*", 67}}},
      // The German "+" is a key of the main keyboard, the "z" where the US "y" is.
      {"de", {{"1", 18}, {"0", 29}, {"+", 30}, {"z", 16}, {"y", 6}, {"*", 67}}},
      // The French main row types digits with shift only: the keypad's key is the one that types
      // them unshifted.
      {"fr", {{"1", 83}, {"9", 92}, {"a", 12}, {"=", 24}}},
  };
  for (const auto& c : cases) {
    // Set before the applet is built, so that its key map is made for this layout. The fixture
    // would build its applet too early, which is why this is a plain TEST. Being declared first,
    // the variable also outlives the applet.
    quillet::testing::ScopedEnv layout("XKB_DEFAULT_LAYOUT", c.layout);
    TestApplet t;
    auto& hotKeys = t.app().component<HotKeys>();
    for (auto [character, keyCode] : c.keys) EXPECT_EQ(hotKeys.NSStringToKeyCode(character), keyCode) << c.layout << " " << character;
    // The keypad's key still types its digit as far as the reverse map goes.
    EXPECT_EQ(hotKeys.keyCodeToNSString(83), "1") << c.layout;
  }
}

// The digit 1 is registered both ways: key code 83 stays the keypad's key, while the character "1"
// resolves to 18 on the main keyboard.
TEST_F(HotKeysTest, TheKeypadByKeyCodeAndName) {
  registerEntries({ScriptValue(ScriptRecord{{"name", text("K")}, {"keycode", ScriptValue::integer(83)},
                                            {"modifierkeylist", modifiers({"command"})}}),
                   ScriptValue(ScriptRecord{{"name", text("E")}, {"keychar", text("keypad enter")},
                                            {"modifierkeylist", modifiers({"command"})}}),
                   ScriptValue(ScriptRecord{{"name", text("1")}, {"keychar", text("1")},
                                            {"modifierkeylist", modifiers({"command"})}})});
  EXPECT_EQ(registered(), (std::vector<std::pair<uint16_t, uint32_t>>{{83, platform::HotKeyBit::kCommand}, {76, platform::HotKeyBit::kCommand}, {18, platform::HotKeyBit::kCommand}}));
}

// The masks are sums of command 0x100, shift 0x200, option 0x800 and control 0x1000. All four give
// 0x1B00, and ctrl, ALT and super give 0x1000 + 0x800 + 0x100 = 0x1900. A repeated modifier counts
// once and an unknown one adds nothing. An entry left without a name, a key or a known modifier
// registers nothing, and a "keychar" that resolves to no key does not fall back to the "keycode"
// beside it.
TEST_F(HotKeysTest, WhatAnEntryRegisters) {
  // An empty expected list means that the entry must be refused.
  struct Case {
    const char* what;
    ScriptRecord entry;
    std::vector<std::pair<uint16_t, uint32_t>> expected;
  } cases[] = {
      {"keychar with command and shift",
       {{"Name", text("A")}, {"keyChar", text("Space")}, {"modifierKeyList", modifiers({"Command", "Shift"})}},
       {{49, 0x300}}},
      {"keycode with every modifier, one twice",
       {{"name", text("B")}, {"keycode", ScriptValue::integer(36)},
        {"modifierkeylist", modifiers({"option", "control", "command", "shift", "command", "hyper"})}},
       {{36, 0x1B00}}},
      {"keychar wins and resolves to no key",
       {{"name", text("C")}, {"keycode", ScriptValue::integer(36)}, {"keychar", text("nosuchkey")},
        {"modifierkeylist", modifiers({"command"})}},
       {}},
      {"no modifiers", {{"name", text("D")}, {"keycode", ScriptValue::integer(36)}}, {}},
      {"no known modifier",
       {{"name", text("E")}, {"keycode", ScriptValue::integer(36)}, {"modifierkeylist", modifiers({"fn"})}},
       {}},
      {"no key code", {{"name", text("F")}, {"modifierkeylist", modifiers({"command"})}}, {}},
      {"no name", {{"keycode", ScriptValue::integer(36)}, {"modifierkeylist", modifiers({"command"})}}, {}},
      {"the aliases Linux users type",
       {{"name", text("A")}, {"keycode", ScriptValue::integer(36)}, {"modifierkeylist", modifiers({"ctrl", "ALT", "super"})}},
       {{36, 0x1900}}},
      {"meta and cmd are the Super key",
       {{"name", text("B")}, {"keycode", ScriptValue::integer(36)}, {"modifierkeylist", modifiers({"Meta", "cmd"})}},
       {{36, 0x100}}},
      {"enable 1 registers",
       {{"name", text("G")}, {"enable", ScriptValue::integer(1)}, {"keycode", ScriptValue::integer(0)},
        {"modifierkeylist", modifiers({"control"})}},
       {{0, 0x1000}}},
  };
  for (auto& c : cases) {
    registerEntries({ScriptValue(c.entry)});
    EXPECT_EQ(registered(), c.expected) << c.what;
    // Empties the registry for the next case. Only the entries named A, B and G register anything,
    // so these three names are enough, and a name that is not registered does no harm.
    apply({{"removehotkeynamelist", ScriptValue(ScriptList{text("A"), text("B"), text("G")})}});
  }
  EXPECT_TRUE(hotKeys().registeredHotKeys().empty());
}

TEST_F(HotKeysTest, APressCallsTheHandlerWithoutArgumentsOfItsOwn) {
  registerEntries({ScriptValue(ScriptRecord{{"name", text("A")}, {"keychar", text("Space")},
                                            {"modifierkeylist", modifiers({"command", "shift"})}}),
                   ScriptValue(ScriptRecord{{"name", text("my-key")}, {"keycode", ScriptValue::integer(0)},
                                            {"modifierkeylist", modifiers({"option"})}})});
  // Hot keys do not pass the event gate.
  apply({{"eventlist", ScriptValue(ScriptList{text("clickmenubaritem")})}});
  // A press returns how many registrations it matched. The mask must match exactly: the same key
  // with command alone gives 0 below, as the entry also asks for shift.
  EXPECT_EQ(registry().press(49, platform::HotKeyBit::kCommand | platform::HotKeyBit::kShift), 1u);
  EXPECT_EQ(registry().press(49, platform::HotKeyBit::kCommand), 0u);
  EXPECT_EQ(registry().press(0, platform::HotKeyBit::kOption), 1u);
  // Two calls for three presses, since the one that matched nothing reached no handler.
  ASSERT_EQ(recorded.calls.size(), 2u);
  EXPECT_EQ(recorded.calls[0].handler, "dohotkeya");
  EXPECT_TRUE(recorded.calls[0].args.empty());
  // The handler's name is built from the entry's name, with the hyphen of "my-key" turned into an
  // underscore.
  EXPECT_EQ(recorded.calls[1].handler, "dohotkeymy_key");
}

// The same entry may be registered more than once, and each copy answers a press, so the counts
// returned by press show how many copies are left.
TEST_F(HotKeysTest, DuplicatesAndWithdrawals) {
  const ScriptValue entry(ScriptRecord{{"name", text("A")}, {"keycode", ScriptValue::integer(1)},
                                       {"modifierkeylist", modifiers({"command"})}});
  registerEntries({entry});
  registerEntries({entry});
  EXPECT_EQ(registry().press(1, platform::HotKeyBit::kCommand), 2u);
  // Each name withdraws one copy at most and must match in letter case: "a" and "missing" find
  // nothing, "A" takes one of the two.
  apply({{"removehotkeynamelist", ScriptValue(ScriptList{text("a"), text("A"), text("missing")})}});
  EXPECT_EQ(registry().press(1, platform::HotKeyBit::kCommand), 1u);
  // Within one record the list is registered before the names are withdrawn.
  apply({{"hotkeylist", ScriptValue(ScriptList{entry})}, {"removehotkeynamelist", ScriptValue(ScriptList{text("A")})}});
  EXPECT_EQ(registry().press(1, platform::HotKeyBit::kCommand), 1u);
  // A false or 0 "enable" withdraws by name alone, with no key or modifiers given. "Z" was not
  // registered, and asking for its withdrawal changes nothing.
  registerEntries({ScriptValue(ScriptRecord{{"name", text("A")}, {"enable", ScriptValue(false)}}),
                   ScriptValue(ScriptRecord{{"name", text("Z")}, {"enable", ScriptValue::integer(0)}})});
  EXPECT_EQ(registry().press(1, platform::HotKeyBit::kCommand), 0u);
  EXPECT_TRUE(registry().registrations().empty());
}
