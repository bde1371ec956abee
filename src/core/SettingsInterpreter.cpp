/*
 * Keeps settings rows sorted by place and runs settings records through them. Rows and the keys
 * read beside them are registered first; a handler result is then converted, its keys are
 * lower-cased, and applyRecord calls the rows by place, whatever order the record has. The key
 * list that rejects duplicates at registration also serves as the table for the check.
 */
#include "core/SettingsInterpreter.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/Diagnostics.h"
#include "core/SettingsCheck.h"

namespace quillet {

void SettingsInterpreter::addRow(SettingsRow row) {
  for (const auto& known : rows_)
    if (known.key == row.key || known.place == row.place)
      throw std::logic_error(fmt::format("settings key \"{}\" at place {} clashes with \"{}\" at place {}", row.key,
                                         row.place, known.key, known.place));
  // Comes before the insert because it throws when the key was already declared as one read beside
  // another row; rows_ is then still unchanged.
  addKeyKind({row.key, row.kind});
  auto at = std::upper_bound(rows_.begin(), rows_.end(), row.place,
                             [](int place, const SettingsRow& known) { return place < known.place; });
  rows_.insert(at, std::move(row));
}

void SettingsInterpreter::addKeysReadBeside(std::span<const SettingsKeyKind> keys) {
  for (const auto& key : keys) addKeyKind(key);
}

void SettingsInterpreter::addKeyKind(SettingsKeyKind key) {
  if (std::ranges::any_of(keyKinds_, [&](const SettingsKeyKind& known) { return known.key == key.key; }))
    throw std::logic_error(fmt::format("settings key \"{}\" is declared twice", key.key));
  keyKinds_.push_back(key);
}

void SettingsInterpreter::applyHandlerResult(const std::optional<Descriptor>& result) {
  // No result leaves the settings alone, unlike an empty record, which still runs the rows marked
  // appliesWhenAbsent.
  if (!result) return;
  auto value = descriptorToValue(*result);
  if (!value) return;  // a record that fails to convert changes nothing
  applySettingsValue(*value);
}

void SettingsInterpreter::applySettingsValue(const ScriptValue& value) {
  if (value.isRecord()) {
    applyRecord(lowercaseKeyDictionary(value.record()));
    return;
  }
  // A single value or an empty list reads as the empty record; a non-empty list changes nothing.
  if (value.isList() && !value.list().empty()) return;
  applyRecord({});
}

void SettingsInterpreter::applyRecord(const ScriptRecord& record) {
  // The check only reports: a value of the wrong kind still reaches its row below.
  if (diagnostics_.enabled()) checkSettingsRecord(record, keyKinds_, diagnostics_);
  static const ScriptValue absent = ScriptValue::null();
  for (const auto& row : rows_) {
    if (record.empty() && !row.appliesWhenAbsent) continue;
    const ScriptValue* value = findKey(record, row.key);
    if (value)
      row.apply(*value, record);
    else if (row.appliesWhenAbsent)
      row.apply(absent, record);
  }
}

}  // namespace quillet
