/*
 * Checks how modifier keys are looked up by name and how a set of flags becomes a list of key
 * codes.
 */
#include <gtest/gtest.h>

#include "platform/InputState.h"

using namespace quillet::platform;

TEST(ModifierKeys, NamesAndAliasesFindTheirKey) {
  // Compares pointers, so both names must lead to the same entry.
  EXPECT_EQ(modifierNamed("command"), modifierNamed("super"));
  EXPECT_EQ(modifierNamed("meta")->hotKeyBit, HotKeyBit::kCommand);
  EXPECT_EQ(modifierNamed("alt")->flag, ModifierFlag::kOption);
  EXPECT_EQ(modifierNamed("ctrl")->keyCode, 59);
  EXPECT_EQ(modifierNamed(""), nullptr);
  EXPECT_EQ(modifierNamed("Command"), nullptr);
  EXPECT_EQ(modifierNamed("fn")->hotKeyBit, 0u);
}

TEST(ModifierKeys, KeyCodesFollowTheOrderGivenAndSkipKeysNeverHeld) {
  const uint64_t all = ModifierFlag::kControl | ModifierFlag::kOption | ModifierFlag::kShift | ModifierFlag::kCommand |
                       ModifierFlag::kCapsLock;
  // Five flags give four codes, because Caps Lock is never held down.
  EXPECT_EQ(modifierKeyCodes(all, kModifierHoldOrder), (std::vector<uint16_t>{55, 56, 58, 59}));
  const uint64_t order[] = {ModifierFlag::kCapsLock, ModifierFlag::kControl, ModifierFlag::kShift};
  // Option and Command are set but not in this order, so they are left out.
  EXPECT_EQ(modifierKeyCodes(all, order), (std::vector<uint16_t>{59, 56}));
  EXPECT_TRUE(modifierKeyCodes(ModifierFlag::kFunction, kModifierHoldOrder).empty());
}
