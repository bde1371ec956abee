#include "events/EventSettings.h"

#include "events/FolderWatch.h"
#include "events/HotKeys.h"
#include "events/SystemBroadcasts.h"

namespace quillet {
namespace {

using K = SettingsValueKind;

const SettingsRowFor<SystemBroadcasts> kBroadcastRows[] = {
    {130, "scnotificationlist", K::TextList,
     [](SystemBroadcasts& broadcasts, const ScriptValue& v, const ScriptRecord&) { broadcasts.setupSCNotification(v); }},
    {140, "runscnotificationhandler", K::Flag,
     [](SystemBroadcasts& broadcasts, const ScriptValue& v, const ScriptRecord&) {
       broadcasts.runSCNotificationHandler(v);
     }},
    {470, "nsworkspacenotificationlist", K::TextList,
     [](SystemBroadcasts& broadcasts, const ScriptValue& v, const ScriptRecord&) {
       broadcasts.registerNSWorkspaceNotificationn(v);
     }},
    {480, "nsdistributednotificationlist", K::TextList,
     [](SystemBroadcasts& broadcasts, const ScriptValue& v, const ScriptRecord&) {
       broadcasts.registerDistributedNotificationn(v);
     }},
};

const SettingsRowFor<FolderWatch> kFolderWatchRows[] = {
    {160, "fseventfolderlist", K::TextList, [](FolderWatch& watch, const ScriptValue& v, const ScriptRecord&) { watch.setupFSEvent(v); }},
};

const SettingsRowFor<HotKeys> kHotKeyRows[] = {
    {500, "hotkeylist", K::RecordList, [](HotKeys& hotKeys, const ScriptValue& v, const ScriptRecord&) { hotKeys.registerHotKey(v); }},
    {510, "removehotkeynamelist", K::TextList,
     [](HotKeys& hotKeys, const ScriptValue& v, const ScriptRecord&) { hotKeys.removeHotKey(v); }},
};

}  // namespace

// The span points into a table with static storage, so a caller may keep it without copying the
// rows.
std::span<const SettingsRowFor<SystemBroadcasts>> broadcastSettingsRows() { return kBroadcastRows; }
std::span<const SettingsRowFor<FolderWatch>> folderWatchSettingsRows() { return kFolderWatchRows; }
std::span<const SettingsRowFor<HotKeys>> hotKeySettingsRows() { return kHotKeyRows; }

}  // namespace quillet
