// Signal arguments converted within a budget: what fits is converted as usual, what does not is
// left out and counted, whatever its place among the arguments.
#include <gtest/gtest.h>

#include <string>

#include "library/GlibPtr.h"
#include "platform/dbus/VariantValue.h"

namespace {

using quillet::GVariantPtr;
using quillet::ScriptRecord;
using quillet::ScriptValue;
using quillet::platform::linux_desktop::ConversionBudget;
using quillet::platform::linux_desktop::recordFromDictionary;
using quillet::platform::linux_desktop::recordFromSignalArguments;

// A value as it comes off the bus: serialised, not a tree of parts.
GVariantPtr fromWire(GVariant* value) {
  // g_variant_new and its relatives return a floating reference; sinking it gives this function a
  // reference of its own to release.
  GVariantPtr owned(g_variant_ref_sink(value));
  GBytes* bytes = g_variant_get_data_as_bytes(owned.get());
  // FALSE tells GLib that the bytes may not be in normal form, so it checks them as it would data
  // from another process. The new value holds its own reference to the bytes, which is why ours
  // can be dropped next.
  GVariantPtr wire(g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(owned.get()), bytes, FALSE)));
  g_bytes_unref(bytes);
  return wire;
}

TEST(VariantValueBudget, EntriesThatDoNotFitAreLeftOut) {
  // Longer than the largest budget below, 1000, so it never fits, whether as a string or as a byte
  // array.
  const std::string big(4000, 'x');
  struct Case {
    const char* what;
    // Floating until fromWire sinks it, so a row's value is good for one conversion.
    GVariant* arguments;
    size_t budget;
    // Dictionary entries keep their own keys; other arguments are named by position, and one left
    // out still uses up its number: in (big, {'n': 3}, "b") the last is arg2.
    ScriptRecord expected;
    size_t leftOut;
  };
  const Case cases[] = {
      {"everything fits", g_variant_new_parsed("('a', {'n': <3>}, [1, 2])"), 1000,
       {{"arg0", "a"}, {"n", ScriptValue::integer(3)}, {"arg2", ScriptValue(quillet::ScriptList{ScriptValue::integer(1), ScriptValue::integer(2)})}}, 0},
      {"a big argument first, small ones after it still fit",
       g_variant_new("(s@a{sv}s)", big.c_str(), g_variant_new_parsed("{'n': <3>}"), "b"), 100,
       {{"n", ScriptValue::integer(3)}, {"arg2", "b"}}, 1},
      {"a big record entry among small ones",
       g_variant_new("(@a{sv})", g_variant_new_parsed("{'a': <'x'>, 'cover': <%s>, 'z': <1>}", big.c_str())), 100,
       {{"a", "x"}, {"z", ScriptValue::integer(1)}}, 1},
      {"a byte array far over the budget", g_variant_new("(s@ay)", "small", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, big.data(), big.size(), 1)),
       1000, {{"arg0", "small"}}, 1},
      {"the budget is shared by all arguments", g_variant_new("(sss)", "0123456789", "0123456789", "0123456789"), 25,
       {{"arg0", "0123456789"}, {"arg1", "0123456789"}}, 1},
  };
  for (const auto& c : cases) {
    GVariantPtr arguments = fromWire(c.arguments);
    // A new budget for each row, as both the room left and the count carry over between
    // conversions.
    ConversionBudget budget(c.budget);
    EXPECT_EQ(ScriptValue(recordFromSignalArguments(arguments.get(), budget)), ScriptValue(c.expected)) << c.what;
    EXPECT_EQ(budget.leftOut(), c.leftOut) << c.what;
  }

  // The same rule for a dictionary converted directly: 'cover' exceeds 100, 'title' stays.
  GVariantPtr info = fromWire(g_variant_new_parsed("{'title': <'Blue'>, 'cover': <%s>}", big.c_str()));
  ConversionBudget budget(100);
  EXPECT_EQ(ScriptValue(recordFromDictionary(info.get(), budget)), ScriptValue(ScriptRecord{{"title", "Blue"}}));
  EXPECT_EQ(budget.leftOut(), 1u);
}

}  // namespace
