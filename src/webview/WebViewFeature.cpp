// Web-view windows in the runtime: their settings keys, the window commands, the windows in the
// applet's own record and in the driver's state.

#include <fmt/format.h>

#include "core/AppRecords.h"
#include "core/AppletBundle.h"
#include "core/CommandRegistry.h"
#include "core/ControlOps.h"
#include "core/Feature.h"
#include "core/HandlerCatalogue.h"
#include "core/Lifecycle.h"
#include "core/SettingsInterpreter.h"
#include "library/TextualForm.h"
#include "library/ValueJson.h"
#include "library/XdgData.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "webview/WebViewWindows.h"

namespace quillet {
namespace {

using K = SettingsValueKind;

using nlohmann::json;

// Each row ties a settings key to a small reader that acts on the windows object at once. A value
// that cannot be read as the row expects changes nothing, so an earlier setting stays in force
// rather than falling back to a default.
const SettingsRowFor<WebViewWindows> kWebViewRows[] = {
    {80, "didfinishloadforframedelay", K::Number,
     [](WebViewWindows& windows, const ScriptValue& v, const ScriptRecord&) {
       if (auto seconds = readSeconds(v)) windows.didFinishLoadForFrameDelay = float(*seconds);
     }},
    {100, "webviewnavigationaction", K::Record,
     [](WebViewWindows& windows, const ScriptValue& v, const ScriptRecord&) {
       // Both keys must be there and the URL must have a text form, or the record is dropped
       // whole. The action is stored as it came, without a check of its type. A second record for
       // the same URL replaces the first, so one verdict is held per URL.
       if (!v.isRecord()) return;
       const ScriptValue* url = findKey(v.record(), "url");
       const ScriptValue* action = findKey(v.record(), "action");
       if (!url || !action) return;
       if (auto text = textualForm(*url)) windows.navigationActionResultDic.insert_or_assign(*text, *action);
     }},
    {170, "autosaveandrestorewindowframebyname", K::Flag,
     [](WebViewWindows& windows, const ScriptValue& v, const ScriptRecord&) {
       if (auto on = readIntegerFlag(v)) windows.autoFrameAutosaveNameAndFrameUsingNameByWindowName = *on;
     }},
    {180, "clearwebviewcache", K::Flag,
     [](WebViewWindows& windows, const ScriptValue& v, const ScriptRecord&) {
       // This key is an order and not a state: nothing is remembered, and the cache is cleared
       // each time the key arrives with a true value. False and unreadable values do nothing.
       if (readIntegerFlag(v).value_or(false)) windows.clearWebViewCache();
     }},
    {520, "webviewwindow", K::Record,
     [](WebViewWindows& windows, const ScriptValue& v, const ScriptRecord&) { windows.handleWebViewWithDictionary(v); }},
    {530, "webviewwindowlist", K::RecordList,
     [](WebViewWindows& windows, const ScriptValue& v, const ScriptRecord&) {
       // The records are applied in list order, so later ones see what earlier ones did. With a
       // record that deletes "main" followed by one that configures "main", the second makes a
       // fresh window.
       if (!v.isList()) return;
       for (const auto& record : v.list()) windows.handleWebViewWithDictionary(record);
     }},
};

CommandReply hideAllWindow(WebViewWindows& windows, const CommandInput&) {
  windows.hideAllWindow();
  return std::nullopt;
}

// Anything but a record is passed on as null, which shows every window. A record narrows that to
// the windows it marks as visible.
CommandReply windowRestoreVisible(WebViewWindows& windows, const CommandInput& input) {
  windows.windowRestoreVisible(input.value && input.value->isRecord() ? &input.value->record() : nullptr);
  return std::nullopt;
}

// A missing name and an unknown window both answer 0, the same as a hidden window, so the reply
// cannot tell these cases apart.
CommandReply getWindowVisible(WebViewWindows& windows, const CommandInput& input) {
  return ScriptValue::integer(input.text && windows.getWindowVisible(*input.text) ? 1 : 0);
}

// The window name and the second item; none when the list has fewer than two items.
std::optional<std::pair<std::string, std::string>> nameAndText(const CommandInput& input) {
  // Items past the second are ignored. The callers turn the empty result into an empty reply,
  // before any window is looked up.
  if (input.list.size() < 2) return std::nullopt;
  return std::pair{args::text(input.list, 0), args::text(input.list, 1)};
}

// There are two ways to get nothing: a list that is too short gives no reply at all, while a
// request that was made but brought no answer gives the missing value. An empty text is a real
// answer and is passed on as such.
CommandReply doJavaScript(WebViewWindows& windows, const CommandInput& input) {
  auto request = nameAndText(input);
  if (!request) return std::nullopt;
  auto result = windows.doJavaScript(request->first, request->second);
  return result ? ScriptValue(*result) : ScriptValue::missing();
}

// Three outcomes must stay distinct: 1 for found, 0 for not found, and the missing value when the
// search gave no answer. The inner value of the optional is therefore tested separately from its
// presence.
CommandReply webViewFindText(WebViewWindows& windows, const CommandInput& input) {
  auto request = nameAndText(input);
  if (!request) return std::nullopt;
  auto found = windows.webViewFindText(request->first, request->second);
  return found ? ScriptValue::integer(*found ? 1 : 0) : ScriptValue::missing();
}

// A text is the path alone; a list gives path, media style, background printing, window name,
// width limit or region, and height ratio.
CommandReply savePdf(WebViewWindows& windows, const CommandInput& input) {
  return ScriptValue(windows.savePdf(input.list));
}

// A text is the media type for every window; a list gives the media type and a window name.
CommandReply setMedia(WebViewWindows& windows, const CommandInput& input) {
  // Without a first item there is no medium to set, and the pages keep what they have. This
  // differs from a first item of "", which is passed on and resets the medium.
  if (input.list.empty()) return std::nullopt;
  windows.setMedia(args::text(input.list, 0), input.list.size() > 1 ? args::text(input.list, 1) : "");
  return std::nullopt;
}

// The reading named in a row has to fit the function beside it: List rows use input.list, the
// Value row uses input.value and the Text row uses input.text. Changing one without the other
// leaves the function looking at a field that was not meant for it.
constexpr CommandRowFor<WebViewWindows> kWebViewCommands[] = {
    {FourCharCode("PGSN"), FourCharCode("sPDF"), "savePdf", ParameterReading::List, savePdf},
    {FourCharCode("PGSN"), FourCharCode("Medi"), "setMedia", ParameterReading::List, setMedia},
    {FourCharCode("WebV"), FourCharCode("JS__"), "doJavaScript", ParameterReading::List, doJavaScript},
    {FourCharCode("WebV"), FourCharCode("Find"), "WebViewFindText", ParameterReading::List, webViewFindText},
    {FourCharCode("Win_"), FourCharCode("Hide"), "HideAllWindow", ParameterReading::AsIs, hideAllWindow},
    {FourCharCode("Win_"), FourCharCode("Show"), "WindowRestoreVisible", ParameterReading::Value, windowRestoreVisible},
    {FourCharCode("Win_"), FourCharCode("Visi"), "getWindowVisible", ParameterReading::Text, getWindowVisible},
};

// Builds a snapshot for the driver and changes nothing in the windows. The JavaScript maps are
// keyed by window name and outlive their windows, so they may hold names that are absent from
// "names".
void webViewState(WebViewWindows& windows, json& state) {
  json names = json::array();
  for (const auto& facts : windows.windowFacts()) names.push_back(facts.name);
  json delays = json::object();
  for (const auto& [name, delay] : windows.nameToJavaScriptDelayDic) delays[name] = delay;
  state["webViewWindows"] = {
      {"names", names},
      {"autoFrameAutosaveNameAndFrameUsingNameByWindowName", windows.autoFrameAutosaveNameAndFrameUsingNameByWindowName},
      {"nameToJavaScriptDic", windows.nameToJavaScriptDic},
      {"nameToJavaScriptDelayDic", delays},
      {"nameToJavaScriptHandlerDic", windows.nameToJavaScriptHandlerDic}};
  // The windows' part of the settings, beside the core's (which comes first).
  json navigation = json::object();
  for (const auto& [url, action] : windows.navigationActionResultDic) navigation[url] = valueToJson(action);
  // These two are written key by key into "settings". Assigning a whole object there, as is done
  // for "webViewWindows", would drop the entries the core has already put in.
  state["settings"]["didFinishLoadForFrameDelay"] = windows.didFinishLoadForFrameDelay;
  state["settings"]["navigationActionResultDic"] = navigation;
}

const StateContributorFor<WebViewWindows> kWebViewState[] = {webViewState};

// $XDG_DATA_HOME/quillet/<applet>/ and $XDG_CACHE_HOME/quillet/<applet>/.
platform::WebViewStorage storageFor(const std::string& appletName) {
  // The folder begins and ends with a slash, so it joins straight onto both base folders. If the
  // file name comes out as "notes", the data path is the data home followed by "/quillet/notes/".
  const std::string folder = "/quillet/" + fileNameFromIdentifier(appletName) + "/";
  return {dataHomeFolder() + folder, cacheHomeFolder() + folder};
}

// These entries describe the handlers; the calls are made by WebViewWindows, with the names in
// lower case. The third column holds the event name that WebViewWindows uses for the call, so a
// renamed event must be changed in both places.
constexpr HandlerEntry kWebViewHandlers[] = {
    {"doWindowWillClose", "window", "windowwillclose", "the user closes a web-view window"},
    {"doWindowDidMove", "window", "windowdidmove", "a web-view window moved"},
    {"doWindowDidResize", "window", "windowdidresize", "a web-view window changed its size"},
    {"doDidFinishLoadForFrame", "window", "didfinishloadforframe",
     "\"didfinishloadforframedelay\" seconds after a web-view window's page loaded"},
    {"doJavaScriptResult", "window, result", "javascriptresult",
     "JavaScript run in a window without \"javascripthandler\" gave a result other than \"\""},
    {"doJavaScriptResult<handler>", "window, result", "javascriptresult",
     "the same for a window whose \"javascripthandler\" is <handler>"},
    {"doWebViewNavigationAction", "url", "webviewnavigationaction",
     "a page is about to navigate; a \"webviewnavigationaction\" answer with action 0 stops it"},
    {"doFileURL", "url", "fileurl", "a page navigates to a \"file:\" URL"},
    {"doURL<name>", "record", "", "a page opens \"qlet:<name>?...\" or \"quillet:<name>?...\"; the record holds the query"},
    {"doRawURL", "url", "", "a page opens a \"rawqlet:\" URL"},
    {"doHandlerFromJavaScript<name>", "value", "", "a page calls Quillet.runHandler(\"<name>\", value)"},
};

}  // namespace

// Works also on a desktop without web views: the component is still made, with a null pointer, so
// its keys and commands stay registered. Screens, input and workspace are dereferenced
// unconditionally and must exist by now.
void installWebViews(FeatureServices& services) {
  auto& platform = services.platform;
  auto& defaults = services.userDefaults;
  // The storage folders are set before the component exists, and so before a record can make the
  // first window.
  if (platform.webViews) platform.webViews->useStorage(storageFor(services.bundle.name));
  auto& windows = services.components.make<WebViewWindows>(
      services.calls, services.settings, platform.webViews.get(), *platform.screens, *platform.input,
      *platform.workspace, defaults, services.log, services.diagnostics, services.bundle.path);
  services.settings.addRows(std::span<const SettingsRowFor<WebViewWindows>>(kWebViewRows), windows);
  services.commands.addFamily(std::span<const CommandRowFor<WebViewWindows>>(kWebViewCommands), windows);
  services.control.addStateContributors(kWebViewState, windows);
  services.handlers.addEntries(kWebViewHandlers);
  // This source and the quit step below hold a reference to the component, so it must still exist
  // whenever either of them runs.
  services.appRecords.windowSource = [&windows] { return windows.windowFacts(); };
  services.lifecycle.addQuitStep([&windows] { windows.flushSavedFrames(); });
}

}  // namespace quillet
