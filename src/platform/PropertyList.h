#pragma once
// Script values as XML property lists: the file form of the user defaults and of the dictionary
// store's journal. A value with no property-list form (the missing value, null, a constant, a
// record with code keys, text that XML cannot hold, a real that is not finite) is written as a
// dictionary tagged with the key "$", which reads back as the same value. An opaque engine value
// cannot outlive the process: it is written as a tag that reads back as the missing value.

#include <optional>
#include <string>
#include <string_view>

#include "library/ScriptValue.h"

namespace quillet {

// A whole XML property-list document holding value.
std::string propertyListXml(const ScriptValue& value);

struct PropertyListReading {
  std::optional<ScriptValue> value;  // nothing when no part of the document could be read
  bool complete = false;             // false when anything was damaged and left out
};

// Reads an XML document as written above. A truncated or damaged document gives what stands
// before the damage: dictionaries lose the entries after it, a list is read whole or not at
// all. Entries that cannot be read are left out.
PropertyListReading readPropertyListXml(std::string_view document);

}  // namespace quillet
