#pragma once
// The kinds of value settings keys expect, and the check of a settings record against them.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "library/ScriptValue.h"

namespace quillet {

class Diagnostics;

enum class SettingsValueKind {
  Flag,      // 1 or 0, true or false
  Number,    // a number, or text holding one
  Text,
  TextList,  // a list of texts (menu lines, names, folders)
  Record,
  RecordList,
  Any,
};
std::string_view settingsValueKindName(SettingsValueKind kind);

// Why a value is of no use to a key of that kind ("the text \"abc\" reads as 0"), or nothing
// when it fits. The missing value fits every kind, and every list: rows pass over it.
std::optional<std::string> settingsValueMisfit(const ScriptValue& value, SettingsValueKind kind);

struct SettingsKeyKind {
  std::string_view key;
  SettingsValueKind kind;
};

// Reports unknown keys (with the nearest of keys), values of the wrong kind and folders to watch
// that do not exist. record has lower-case keys; keys are every key a record may hold.
void checkSettingsRecord(const ScriptRecord& record, std::span<const SettingsKeyKind> keys, Diagnostics& diagnostics);

}  // namespace quillet
