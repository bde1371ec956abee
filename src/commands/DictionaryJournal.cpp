/*
 * Translates the store's batches to property-list XML and back, and leaves the file handling to
 * JournalFile.
 */
#include "commands/DictionaryJournal.h"

#include "platform/PropertyList.h"

namespace quillet {

std::optional<std::vector<ScriptValue>> DictionaryJournal::takeOver() {
  std::vector<ScriptValue> batches;
  auto documents = file_.takeOver([&batches](std::string_view document) {
    PropertyListReading reading = readPropertyListXml(document);
    // An incomplete document, or one without a value, is refused and adds no batch, so replay sees
    // whole batches only.
    if (!reading.complete || !reading.value) return false;
    batches.push_back(std::move(*reading.value));
    return true;
  });
  if (!documents) return std::nullopt;
  return batches;
}

bool DictionaryJournal::append(const ScriptValue& batch) { return file_.append(propertyListXml(batch)); }

bool DictionaryJournal::replaceWith(const ScriptValue& batch) { return file_.replaceWith(propertyListXml(batch)); }

}  // namespace quillet
