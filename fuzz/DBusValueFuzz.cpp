// Fuzzes the conversion of D-Bus values, as a broadcast or a peer's call brings them: a type from
// the input and the serialised bytes of a value of that type, trusted or not (GLib reads data
// that is not in normal form without trusting it). The value is converted for the script, as a
// signal's arguments are, and sent back to the bus form and converted again, which must give the
// same value.

#include <fuzzer/FuzzedDataProvider.h>
#include <gio/gio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/SameValue.h"
#include "platform/dbus/VariantValue.h"

using namespace quillet;
using namespace quillet::platform::linux_desktop;

namespace {

// A value's trip to the bus and back; nothing when it has no bus form.
std::optional<ScriptValue> throughBus(const ScriptValue& value) {
  GVariant* variant = variantFromValue(value);
  if (!variant) return std::nullopt;
  g_variant_ref_sink(variant);
  ScriptValue back = valueFromVariant(variant);
  g_variant_unref(variant);
  return back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const std::string type = data.ConsumeRandomLengthString(32);
  // A value on the bus has a definite type ("a{sv}", not "a{?*}").
  if (!g_variant_type_string_is_valid(type.c_str()) || !g_variant_type_is_definite(G_VARIANT_TYPE(type.c_str()))) return 0;
  const std::vector<uint8_t> serialised = data.ConsumeRemainingBytes<uint8_t>();
  GBytes* payload = g_bytes_new(serialised.data(), serialised.size());
  GVariant* variant = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type.c_str()), payload, FALSE));
  g_bytes_unref(payload);

  const ScriptValue value = valueFromVariant(variant);
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE_TUPLE)) {
    // Small, so that the fuzzer's values both fit and are left out.
    ConversionBudget budget(256);
    recordFromSignalArguments(variant, budget);
  }
  g_variant_unref(variant);

  const auto once = throughBus(value);
  if (!once) return 0;
  const auto twice = throughBus(*once);
  if (!twice || !fuzz::sameValue(*once, *twice)) std::abort();
  return 0;
}
