#pragma once
// What each settings key expects, and the check of a settings record against it.

#include <span>
#include <string_view>

#include "core/ScriptValue.h"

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

struct SettingsKeyKind {
  std::string_view key;
  SettingsValueKind kind;
};

// Every key a settings record may hold: the interpreter's rows and the keys those rows read
// beside their own ("menubaritemlength", "menubaritemhtmltitlebaseurl").
std::span<const SettingsKeyKind> settingsKeyKinds();

// Reports unknown keys (with the nearest known one), values of the wrong kind and folders to
// watch that do not exist. record has lower-case keys.
void checkSettingsRecord(const ScriptRecord& record, Diagnostics& diagnostics);

}  // namespace quillet
