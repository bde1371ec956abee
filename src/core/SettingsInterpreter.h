#pragma once
// Reads what a handler returns as a settings record and applies its keys in a fixed order.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/Descriptor.h"
#include "core/ScriptValue.h"

namespace quillet {

class HollyhockAppDelegate;

// One key of the settings record. apply is nothing while the feature that owns the key does not
// exist in this build: such a key changes nothing.
struct SettingsRow {
  std::string_view key;
  void (*apply)(HollyhockAppDelegate& app, const ScriptValue& value, const ScriptRecord& record);
  // Applied even when the key is absent (value is then the null value).
  bool appliesWhenAbsent = false;
};

class SettingsInterpreter {
public:
  explicit SettingsInterpreter(HollyhockAppDelegate& app) : app_(app) {}

  void handleAppleScriptResult(const std::optional<Descriptor>& result);
  // The same for a value the runtime already holds converted (the control channel).
  void applySettingsValue(const ScriptValue& value);

  // Every key in the order it is applied.
  static std::span<const SettingsRow> rows();

  std::optional<ScriptValue> serviceReplaceString;
  bool isPostFirstGrowl = false;
  std::optional<ScriptValue> handlerResult;
  std::map<std::string, ScriptValue, std::less<>> navigationActionResultDic;

private:
  void applyRecord(const ScriptRecord& record);

  HollyhockAppDelegate& app_;
};

}  // namespace quillet
