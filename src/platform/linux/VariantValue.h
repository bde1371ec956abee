#pragma once
// Values between D-Bus (GVariant) and the runtime. From the bus: strings, object paths and
// signatures are text; integers keep their value (64-bit ones beyond the signed range become
// reals); doubles are reals; booleans stay flags; variants are unwrapped; dictionaries are
// records keyed by the text of their keys; other arrays and tuples are lists; an empty maybe
// is the missing value. To the bus: text "s", integers "i" or "x" by width, reals "d", flags
// "b", lists "av", records "a{sv}"; values with no bus form (null, missing, constants, opaque
// values) are left out.

#include <gio/gio.h>

#include "core/ScriptValue.h"

namespace quillet::platform::linux_desktop {

ScriptValue valueFromVariant(GVariant* variant);
// A floating reference, or null when the value has no bus form.
GVariant* variantFromValue(const ScriptValue& value);
// The a{sv} form of a record (floating).
GVariant* vardictFromRecord(const ScriptRecord& record);
// The arguments of a signal as one record: a{sv} arguments by their keys, every other argument
// as "arg0", "arg1"... by its position.
ScriptRecord recordFromSignalArguments(GVariant* parameters);

}  // namespace quillet::platform::linux_desktop
