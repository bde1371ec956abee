#pragma once
// Values between D-Bus (GVariant) and the runtime. From the bus: strings, object paths and
// signatures are text; integers keep their value (64-bit ones beyond the signed range become
// reals); doubles are reals; booleans stay flags; variants are unwrapped; dictionaries are
// records keyed by the text of their keys; other arrays and tuples are lists; an empty maybe
// is the missing value. To the bus: text "s", integers "i" or "x" by width, reals "d", flags
// "b", lists "av", records "a{sv}"; values with no bus form (null, missing, constants, opaque
// values) are left out.

#include <gio/gio.h>

#include <cstddef>

#include "library/ScriptValue.h"

namespace quillet::platform::linux_desktop {

ScriptValue valueFromVariant(GVariant* variant);
// A floating reference, or null when the value has no bus form.
GVariant* variantFromValue(const ScriptValue& value);
// The a{sv} form of a record (floating).
GVariant* vardictFromRecord(const ScriptRecord& record);
// How much of a peer's values is converted: each value is weighed by its size on the wire (known
// without converting it), and one that does not fit in what is left is not converted at all.
class ConversionBudget {
public:
  explicit ConversionBudget(size_t bytes) : remainingBytes_(bytes) {}
  // Whether the value fits; it is then counted against the budget.
  bool admit(GVariant* value);
  // How many values did not fit.
  size_t leftOut() const { return leftOut_; }

private:
  size_t remainingBytes_;
  size_t leftOut_ = 0;
};

// The arguments of a signal as one record: a{sv} arguments by their keys, every other argument
// as "arg0", "arg1"... by its position. Each argument and each a{sv} entry must fit in the
// budget; those that do not are left out of the record.
ScriptRecord recordFromSignalArguments(GVariant* parameters, ConversionBudget& budget);
// The entries of a dictionary (a{sv}, a{ss}...) whose values fit in the budget.
ScriptRecord recordFromDictionary(GVariant* vardict, ConversionBudget& budget);

}  // namespace quillet::platform::linux_desktop
