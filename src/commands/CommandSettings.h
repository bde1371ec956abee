#pragma once
// The settings keys of the dictionary store and the shell runner.

#include <span>

#include "core/SettingsInterpreter.h"

namespace quillet {

class DictionaryStore;
class ShellRunner;

std::span<const SettingsRowFor<DictionaryStore>> dictionaryStoreSettingsRows();
std::span<const SettingsRowFor<ShellRunner>> shellSettingsRows();

}  // namespace quillet
