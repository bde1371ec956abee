#pragma once
// The applet's web-view windows: made, found by name, configured and deleted by window records,
// placed on screen, their frames saved under a name, and their moves and closes reported to the
// script.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/AppRecords.h"
#include "library/ScriptValue.h"
#include "library/loop/MainLoop.h"
#include "platform/WebViews.h"
#include "webview/TrustedPages.h"
#include "webview/WindowRecord.h"

namespace quillet {

class Diagnostics;
class HandlerCallService;
class SettingsInterpreter;
class SystemLog;
class UserDefaults;
namespace platform {
class Screens;
class InputState;
class Workspace;
}  // namespace platform

// The longest wait for a page's answer to a command: a page that hangs cannot stop the applet.
inline constexpr double kPageAnswerLimitSeconds = 30;
// How many commands may wait for pages inside one another (a handler called during a wait that
// waits in turn); one more is not asked.
inline constexpr int kMaxNestedPageWaits = 16;

class WebViewWindows {
public:
  // webViews may be none (a desktop that cannot show pages): records are then logged once and
  // otherwise ignored.
  // settings: where a handler's "result" is kept. bundleFolder: pages from there are the
  // script's own.
  // workspace: its activation policy says whether the windows show in the taskbar and pager.
  WebViewWindows(HandlerCallService& calls, SettingsInterpreter& settings, platform::WebViews* webViews,
                 platform::Screens& screens, platform::InputState& input, platform::Workspace& workspace,
                 UserDefaults& defaults, SystemLog& log, Diagnostics& diagnostics, std::string bundleFolder);
  ~WebViewWindows();
  WebViewWindows(const WebViewWindows&) = delete;
  WebViewWindows& operator=(const WebViewWindows&) = delete;

  // Applies one window record ("webviewwindow", each of "webviewwindowlist").
  void handleWebViewWithDictionary(const ScriptValue& record);
  // "clearwebviewcache"
  void clearWebViewCache();

  // The seconds between a page's load and its "didfinishloadforframe" event
  // ("didfinishloadforframedelay").
  float didFinishLoadForFrameDelay = 0.5f;
  // The script's verdicts on navigations by URL ("webviewnavigationaction"): action 0 stops one.
  std::map<std::string, ScriptValue, std::less<>> navigationActionResultDic;

  // Window commands.
  void hideAllWindow();
  // Shows the windows named in visibility whose "visible" reads as a non-zero integer; all windows
  // without a record.
  void windowRestoreVisible(const ScriptRecord* visibility);
  bool getWindowVisible(const std::string& name) const;
  // doJavaScript: the page's answer as text; none without such a window, or when the page gives
  // no answer. WebViewFindText: whether the text is in the page (searched forwards,
  // case-sensitively, wrapping around, the match selected); none without such a window. Both wait
  // for the page on the main loop, and handler calls that come meanwhile run at once, inside the
  // waiting one: the page's own calls (runHandler, the verdict on a navigation) need their answer
  // before the page can give its own.
  std::optional<std::string> doJavaScript(const std::string& name, const std::string& script);
  std::optional<bool> webViewFindText(const std::string& name, const std::string& text);
  // savePdf: the named window's page, or the key window's, or any window's, saved as its items
  // say; waits until the file is written. Answers "" (also when it could not be written), or
  // "Error : WebView not found".
  std::string savePdf(const ScriptList& items);
  // setMedia: the CSS media type (compared in lower case) the named window's page is shown and
  // saved as, or every window's when name is empty; "" gives the pages their own media again.
  void setMedia(const std::string& medium, const std::string& name);

  // The windows as the applet's own record lists them.
  std::vector<WindowFacts> windowFacts() const;
  // Writes frames saved since the last write; at quit.
  void flushSavedFrames();

  // "autosaveandrestorewindowframebyname": every window restores and saves its frame under its
  // own name.
  bool autoFrameAutosaveNameAndFrameUsingNameByWindowName = false;
  // Per window name, kept across the window's deletion: JavaScript to run once after the next
  // load of the page, its delay in seconds, and the suffix of the handler that gets JavaScript
  // results.
  std::map<std::string, std::string, std::less<>> nameToJavaScriptDic;
  std::map<std::string, double, std::less<>> nameToJavaScriptDelayDic;
  std::map<std::string, std::string, std::less<>> nameToJavaScriptHandlerDic;

  // The page bridge. A page of the named window called window.Quillet.runHandler: the handler
  // "dohandlerfromjavascript" + name gets the value, and the "result" of what it returns goes back
  // to the page as JSON. Pages that are not the script's own get nothing, and their value is not
  // read; nor is a value too large to pass on.
  std::optional<std::string> runHandler(const std::string& window, const std::string& name,
                                        const platform::PageValueReader& readValue, const platform::PageCaller& caller);
  // Whether a navigation of the named window to url may go ahead: the script's verdict first,
  // then the runtime's own URLs, which never navigate.
  bool decideNavigation(const std::string& window, const std::string& url, const platform::PageCaller& caller);
  // Whether the runtime takes url over (it is then not loaded), calling the script for it.
  bool handleURL(const std::string& window, const std::string& url, const platform::PageCaller& caller);

private:
  struct Window {
    Window(std::unique_ptr<platform::WebViewWindow> view, const std::string& bundleFolder)
        : view(std::move(view)), trusted(bundleFolder) {}
    std::unique_ptr<platform::WebViewWindow> view;
    std::string frameAutosaveName;  // empty: the frame is not saved
    bool closesPageWithWindow = false;  // "shouldclosewithwindow"
    TrustedPages trusted;
    // Origins whose refusal was logged, so that each is logged once.
    std::set<std::string, std::less<>> loggedRefusals;
    // Calls of runHandler from the page that the script is answering. The page waits for them and
    // can answer no command meanwhile. Shared with those calls, and watched by the commands that
    // wait for the page: the window may go during either.
    std::shared_ptr<int> callsFromPage = std::make_shared<int>(0);
  };
  Window* findWindow(const std::string& name);
  // Asks the named window's page something and turns the main loop until it answers; none when
  // the window goes or the page does not answer within kPageAnswerLimitSeconds, and, without
  // asking, when the page itself waits for the script or too many waits are under way already.
  template <class Answer>
  std::optional<Answer> waitForPage(const std::string& name,
                                    const std::function<void(platform::WebViewWindow&, std::function<void(Answer)>)>& ask);
  // Whether the frame that asks may call the script; when the engine does not say which frame
  // asks, every frame of the page must be one that may. Logs a refusal once per origin.
  bool pageMayCall(Window& window, const std::string& name, const platform::PageCaller& caller);

  // None when the platform could not make one.
  Window* webViewWindowWithDictionary(const std::string& name);
  void applyRecord(Window& window, const WindowRecord& record, bool isNew);
  // The user closed the window: it hides, and its page ends when the record asked for that.
  void windowWillClose(const std::string& name);
  bool windowsShownInTaskbar() const;
  void placeWindow(Window& window, const WindowRecord& record, bool isNew);
  // Restores the frame saved under key; whether there was one.
  bool setFrameUsingName(Window& window, const std::string& key);
  void saveFrame(const std::string& name);
  void writeSavedFrames();
  // Calls the handler of a window event later on the main loop, so that a script which deletes
  // the window from it does not pull the window away under its own event.
  void raiseWindowEvent(const char* event, const std::string& name);
  // The main frame of the window finished loading: its on-load JavaScript and the load event,
  // each after its delay, also when the window is deleted meanwhile.
  void didFinishLoad(const std::string& name);
  void runOnLoadJavaScript(const std::string& name);
  // Runs script in the named window and hands a non-empty result to "dojavascriptresult" + the
  // window's handler suffix.
  void runJavaScript(const std::string& name, const std::string& script);
  // A script that threw in a page is logged: the script sees only a missing answer.
  void logJavaScriptFailure(const std::string& name, const std::optional<std::string>& failure);

  HandlerCallService& calls_;
  SettingsInterpreter& settings_;
  platform::WebViews* webViews_;
  platform::Screens& screens_;
  platform::InputState& input_;
  platform::Workspace& workspace_;
  UserDefaults& defaults_;
  SystemLog& log_;
  Diagnostics& diagnostics_;
  std::string bundleFolder_;
  bool loggedNoWebViews_ = false;
  int pageWaits_ = 0;  // commands waiting for a page, one inside the other
  // Saved frames reach the file a moment after the last move, not once per step of a drag.
  Timer frameWriteTimer_;
  std::map<std::string, Window, std::less<>> nameToWindowDic_;
  // Gone with the component, so that events queued for later are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillet
