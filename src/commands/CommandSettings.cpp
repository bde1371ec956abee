/*
 * Connects settings keys to the dictionary store and the shell runner: each row passes the value
 * to the object that is registered with the table.
 */
#include "commands/CommandSettings.h"

#include "commands/DictionaryStore.h"
#include "commands/ShellRunner.h"

namespace quillet {
namespace {

using K = SettingsValueKind;

const SettingsRowFor<DictionaryStore> kDictionaryStoreRows[] = {
    {10, "savedict", K::Flag,
     [](DictionaryStore& store, const ScriptValue& v, const ScriptRecord&) {
       // A value that cannot be read as a flag leaves the current choice alone rather than
       // switching it off.
       if (auto flag = readIntegerFlag(v)) store.save_scriptVarDic = *flag;
     }},
};

const SettingsRowFor<ShellRunner> kShellRows[] = {
    {70, "terminatecommand", K::Any,
     [](ShellRunner& runner, const ScriptValue& v, const ScriptRecord&) { runner.terminateCommand(v); }},
    {460, "command", K::Record,
     [](ShellRunner& runner, const ScriptValue& v, const ScriptRecord&) {
       // Values other than records are dropped here, whereas terminateCommand above receives
       // whatever was sent.
       if (v.isRecord()) runner.doCommand(v.record());
     }},
};

}  // namespace

std::span<const SettingsRowFor<DictionaryStore>> dictionaryStoreSettingsRows() { return kDictionaryStoreRows; }
std::span<const SettingsRowFor<ShellRunner>> shellSettingsRows() { return kShellRows; }

}  // namespace quillet
