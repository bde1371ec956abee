#pragma once
// Reads what a handler returns as a settings record and applies its keys in a fixed order. Each
// feature contributes the rows of its own keys, bound to its component; the rows are merged by
// their place in the order when the runtime is put together.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/BoundToTarget.h"
#include "core/Descriptor.h"
#include "core/SettingsCheck.h"
#include "library/ScriptValue.h"

namespace quillet {

// One key of the settings record as a feature declares it. place orders the keys of every
// feature: the applet core holds 10-200 (around places kept for banners 20, services 40 and 50,
// web-view windows 80, 100, 170 and 180, and accessibility notifications 150), the status item
// and menus 210-430, then the core again from 440 with the events and the shell runner in
// between, and web-view windows last (520, 530).
template <class Component>
struct SettingsRowFor {
  int place;
  std::string_view key;
  // What the key expects: the check of a record says when a value cannot be of use.
  SettingsValueKind kind;
  void (*apply)(Component& component, const ScriptValue& value, const ScriptRecord& record);
  // Applied even when the key is absent (value is then the null value).
  bool appliesWhenAbsent = false;
};

// A row bound to its component.
struct SettingsRow {
  int place;
  std::string_view key;
  SettingsValueKind kind;
  bool appliesWhenAbsent;
  std::function<void(const ScriptValue& value, const ScriptRecord& record)> apply;
};

class Diagnostics;

class SettingsInterpreter {
public:
  explicit SettingsInterpreter(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

  void applyHandlerResult(const std::optional<Descriptor>& result);
  // The same for a value the runtime already holds converted (the control channel).
  void applySettingsValue(const ScriptValue& value);

  template <class Component>
  void addRows(std::span<const SettingsRowFor<Component>> rows, Component& component) {
    for (const auto& row : rows)
      addRow({row.place, row.key, row.kind, row.appliesWhenAbsent, boundToTarget(row.apply, component)});
  }
  // Throws std::logic_error when the key or the place is taken already.
  void addRow(SettingsRow row);
  // Every key in the order it is applied.
  std::span<const SettingsRow> rows() const { return rows_; }
  // Keys a row reads beside its own ("menubaritemlength" with the title); throws
  // std::logic_error when one is taken already.
  void addKeysReadBeside(std::span<const SettingsKeyKind> keys);
  // Every key a settings record may hold, with its kind: the rows' and those read beside them.
  std::span<const SettingsKeyKind> keyKinds() const { return keyKinds_; }

  // Whether the script's log command writes anything ("debuglog").
  bool isDebugLog = true;
  std::optional<ScriptValue> handlerResult;

private:
  void applyRecord(const ScriptRecord& record);
  void addKeyKind(SettingsKeyKind key);

  Diagnostics& diagnostics_;
  std::vector<SettingsRow> rows_;  // by place
  std::vector<SettingsKeyKind> keyKinds_;
};

}  // namespace quillet
