/*
 * Turns window records into live web-view windows, kept in a map by name, and carries their events
 * back to the script. A record passes through handleWebViewWithDictionary, which deletes, finds or
 * makes the window, and then applyRecord, which sets it up, places it, loads its page and shows it
 * last. Events from the platform carry the window's name and not a pointer, and look the window up
 * again, since a script may have deleted it meanwhile. Work queued for later also holds a weak
 * reference to alive_ and does nothing once the component is gone.
 */
#include "webview/WebViewWindows.h"

#include <fmt/format.h>

#include <cmath>

#include "core/Diagnostics.h"
#include "core/HandlerCallService.h"
#include "library/SystemLog.h"
#include "library/XdgData.h"
#include "library/loop/MainLoop.h"
#include "platform/InputState.h"
#include "platform/Screens.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "webview/WindowFrame.h"

namespace quillet {
namespace {

namespace Level = platform::WindowLevel;

// The user defaults key of a frame saved under a name.
std::string frameKey(const std::string& name) { return "WebViewWindowFrame " + name; }

// A page location as the record gives it: "~/" is the home folder, a path is a file URL.
std::optional<std::string> pageURL(const std::string& text) {
  const std::string expanded = expandHomePrefix(text);
  if (expanded.starts_with("/")) {
    char* uri = g_filename_to_uri(expanded.c_str(), nullptr, nullptr);
    if (!uri) return std::nullopt;
    std::string url(uri);
    g_free(uri);
    return url;
  }
  // Only the presence of a scheme is checked, and the text is returned unchanged. "page.html" has
  // neither a leading slash nor a scheme and gives none, which lets applyRecord fall back to the
  // record's "html".
  char* scheme = g_uri_parse_scheme(expanded.c_str());
  if (!scheme) return std::nullopt;
  g_free(scheme);
  return expanded;
}

}  // namespace

WebViewWindows::WebViewWindows(HandlerCallService& calls, SettingsInterpreter& settings, platform::WebViews* webViews,
                               platform::Screens& screens, platform::InputState& input, platform::Workspace& workspace,
                               UserDefaults& defaults, SystemLog& log, Diagnostics& diagnostics, std::string bundleFolder)
    : calls_(calls),
      settings_(settings),
      webViews_(webViews),
      screens_(screens),
      input_(input),
      workspace_(workspace),
      defaults_(defaults),
      log_(log),
      diagnostics_(diagnostics),
      bundleFolder_(std::move(bundleFolder)) {
  // Windows that already exist are updated when the policy changes; later ones read the policy as
  // they are made. The callback holds a bare this, which is why the destructor has to clear it,
  // and the workspace must outlive this object.
  workspace_.onActivationPolicyChange = [this] {
    const bool shown = windowsShownInTaskbar();
    for (auto& [name, window] : nameToWindowDic_) window.view->setShownInTaskbar(shown);
  };
}

WebViewWindows::~WebViewWindows() { workspace_.onActivationPolicyChange = nullptr; }

bool WebViewWindows::windowsShownInTaskbar() const {
  return workspace_.activationPolicy() == platform::ActivationPolicy::Regular;
}

// The checks run in a fixed order. A record that cannot be read is dropped before the log line
// about missing web views, and deletion comes before creation, so deleting an unknown name does
// nothing instead of making a window.
void WebViewWindows::handleWebViewWithDictionary(const ScriptValue& value) {
  if (!value.isRecord()) return;
  auto record = readWindowRecord(value.record());
  if (!record) return;
  if (!webViews_) {
    if (!loggedNoWebViews_) log_.write("web-view windows need a desktop that can show web pages; this one cannot");
    loggedNoWebViews_ = true;
    return;
  }
  if (record->deleteWindow) {
    // Gone without a close: no "windowwillclose" for it. Its JavaScript settings stay.
    nameToWindowDic_.erase(record->name);
    return;
  }
  // Asked before the next call, which inserts the window and would make every window look old.
  // applyRecord needs the answer to know when to fill in defaults.
  const bool isNew = !nameToWindowDic_.contains(record->name);
  Window* window = webViewWindowWithDictionary(record->name);
  if (!window) return;
  // A new window stays hidden while it is set up. It appears only if the record asks for it with
  // "visible" or "activate".
  if (isNew) window->view->orderOut();
  applyRecord(*window, *record, isNew);
}

WebViewWindows::Window* WebViewWindows::webViewWindowWithDictionary(const std::string& name) {
  // The returned pointer stays valid while other windows come and go, because a std::map does not
  // move its entries. It ends when this name is erased.
  if (auto found = nameToWindowDic_.find(name); found != nameToWindowDic_.end()) return &found->second;
  platform::WebViewWindowEvents events{
      [this, name] { windowWillClose(name); },
      [this, name] {
        saveFrame(name);
        raiseWindowEvent("windowdidmove", name);
      },
      [this, name] {
        saveFrame(name);
        raiseWindowEvent("windowdidresize", name);
      },
      [this, name] { didFinishLoad(name); },
      [this, name](const std::string& handler, const platform::PageValueReader& readValue,
                   const platform::PageCaller& caller) { return runHandler(name, handler, readValue, caller); },
      [this, name](const std::string& url, const platform::PageCaller& caller) { return decideNavigation(name, url, caller); },
      [this, name](const std::string& url, const platform::PageCaller& caller) { handleURL(name, url, caller); },
  };
  // The events are handed over in the order of the struct's fields: close, move, resize, load,
  // handler call, navigation, URL. The window enters the map only after the platform has made it,
  // so a failed attempt leaves no entry and a later record can try again.
  auto view = webViews_->makeWindow(name, std::move(events));
  if (!view) return nullptr;  // the platform said why
  view->setShownInTaskbar(windowsShownInTaskbar());
  return &nameToWindowDic_.try_emplace(name, std::move(view), bundleFolder_).first->second;
}

// The entry stays in the map after a close, so a later record or windowRestoreVisible can show the
// same window again. Only a deleting record removes it.
void WebViewWindows::windowWillClose(const std::string& name) {
  // The page ends before the script hears of the close, as the window's own page would.
  if (Window* window = findWindow(name); window && window->closesPageWithWindow) window->view->closePage();
  raiseWindowEvent("windowwillclose", name);
}

// A key that is absent leaves an existing window as it was. Only a new window gets defaults, for
// style mask, level, hiding on deactivation and whether it can hide. The order matters where
// several keys touch the same property, and webViews_ must not be null here.
void WebViewWindows::applyRecord(Window& window, const WindowRecord& r, bool isNew) {
  platform::WebViewWindow& view = *window.view;
  if (r.styleMask)
    view.setStyleMask(*r.styleMask);
  else if (isNew)
    view.setStyleMask(platform::WindowStyle::kDefault);
  if (r.level) {
    if (auto* named = std::get_if<NamedLevel>(&*r.level)) view.setLevel(named->level);
    if (auto* number = std::get_if<NumericLevel>(&*r.level)) view.setLevel(number->level);
  } else if (isNew) {
    view.setLevel(Level::kStatus);
  }
  if (r.hasShadow) view.setHasShadow(*r.hasShadow);
  if (r.alpha) {
    // Any alpha but 1 also makes the window non-opaque, and the later keys can override that. With
    // alpha 0.5 and opaque true the window ends up opaque; if drawsBackground is false as well,
    // that comes last and makes it non-opaque again.
    view.setAlpha(*r.alpha);
    if (*r.alpha != 1.0f) view.setOpaque(false);
  }
  // Preferences are set on the shared web-view platform object and not on this window, unlike the
  // settings around them.
  for (const auto& [preference, on] : r.preferences) webViews_->setPreference(preference, on);
  if (r.ignoresMouseEvents) view.setIgnoresMouseEvents(*r.ignoresMouseEvents);
  if (r.hidesOnDeactivate || isNew) view.setHidesOnDeactivate(r.hidesOnDeactivate.value_or(false));
  if (r.canHide || isNew) view.setCanHide(r.canHide.value_or(false));
  if (r.opaque) view.setOpaque(*r.opaque);
  if (r.drawsBackground) {
    view.setOpaque(*r.drawsBackground);
    view.setDrawsBackground(*r.drawsBackground);
  }
  if (r.shouldCloseWithWindow) window.closesPageWithWindow = *r.shouldCloseWithWindow;
  if (r.allowsScrolling) view.setAllowsScrolling(*r.allowsScrolling);
  placeWindow(window, r, isNew);
  if (r.title) view.setTitle(*r.title);
  // No Linux window manager shows the file or the address a window stands for: said, not done.
  if (diagnostics_.enabled()) {
    auto noEffect = [this](const char* key) {
      diagnostics_.report("no-effect", fmt::format("window key \"{}\" has no effect here: no window manager of this "
                                                   "desktop shows the file or address a window stands for",
                                                   key));
    };
    if (r.representedFilename) noEffect("representedfilename");
    if (r.representedURL) noEffect("representedurl");
  }

  std::optional<std::string> url = r.url ? pageURL(*r.url) : std::nullopt;
  if (url) {
    // The page's origin or folder is registered before the load begins, so that calls the page
    // makes while loading are already judged by it. A readable "url" wins over "html"; an
    // unreadable one counts as absent.
    window.trusted.addLoadedURL(*url);
    view.loadURL(*url);
  } else if (r.html) {
    if (r.baseURL) window.trusted.addLoadedURL(*r.baseURL);
    view.loadHTML(*r.html, r.baseURL.value_or(""));
  }
  if (r.onLoadJavaScript) nameToJavaScriptDic.insert_or_assign(r.name, *r.onLoadJavaScript);
  if (r.onLoadJavaScriptDelay) nameToJavaScriptDelayDic.insert_or_assign(r.name, *r.onLoadJavaScriptDelay);
  if (r.javaScriptHandler) nameToJavaScriptHandlerDic.insert_or_assign(r.name, *r.javaScriptHandler);
  // This script is run right away and does not wait for the load started above. The on-load
  // script, in contrast, is only stored here and picked up by didFinishLoad.
  if (r.javaScript) runJavaScript(r.name, *r.javaScript);
  if (r.acceptsFirstMouse) view.setAcceptsFirstMouse(*r.acceptsFirstMouse);
  if (r.visible) {
    if (*r.visible)
      view.orderFront();
    else
      view.orderOut();
  }
  // Comes after "visible", so a record with visible false and activate true still ends with the
  // window shown.
  if (r.activate.value_or(false)) view.makeKeyAndOrderFront();
}

void WebViewWindows::placeWindow(Window& window, const WindowRecord& r, bool isNew) {
  platform::WebViewWindow& view = *window.view;
  bool restored = false;
  // The setting for all windows takes precedence over the record's own names, both for restoring
  // and for saving. The name used for restoring may differ from the one used for saving when the
  // setting is off.
  if (autoFrameAutosaveNameAndFrameUsingNameByWindowName)
    restored = setFrameUsingName(window, r.name);
  else if (r.frameUsingName)
    restored = setFrameUsingName(window, *r.frameUsingName);
  if (autoFrameAutosaveNameAndFrameUsingNameByWindowName)
    window.frameAutosaveName = r.name;
  else if (r.frameAutosaveName)
    window.frameAutosaveName = *r.frameAutosaveName;

  const auto screens = screens_.screens();
  // The current frame is read after a possible restore, so the calculation starts from the
  // restored frame. Without a screen the height is taken as 0.
  FrameInputs in{screens.empty() ? 0 : screens.front().frame.height, input_.pointer(), view.titleBarHeight(),
                 view.frame()};
  // The qualified name is needed, since the plain one would find this member function. Initial
  // placement applies only to a new window whose frame was not restored.
  const platform::Rect frame = quillet::placeWindow(r.initialFrame, r.frame, isNew && !restored, in);
  if (frame != in.current) view.setFrame(frame);
}

bool WebViewWindows::setFrameUsingName(Window& window, const std::string& key) {
  auto saved = defaults_.objectForKey(frameKey(key));
  if (!saved || !saved->isRecord()) return false;
  platform::Rect frame;
  // All four parts must be finite numbers and the size positive before the window is touched. A
  // saved record that lacks only "height" therefore leaves the window where it was and counts as
  // not restored.
  for (auto [part, slot] : {std::pair{"x", &frame.x}, {"y", &frame.y}, {"width", &frame.width}, {"height", &frame.height}}) {
    const ScriptValue* v = findKey(saved->record(), part);
    auto n = v ? readReal(*v) : std::nullopt;
    if (!n || !std::isfinite(*n)) return false;
    *slot = *n;
  }
  if (frame.width <= 0 || frame.height <= 0) return false;
  window.view->setFrame(frame);
  return true;
}

// Quietly does nothing for a deleted window or one without a save name. Parts are rounded to whole
// numbers, halves away from zero, so an x of 12.5 is saved as 13. The value goes into the defaults
// at once; only the write to disk waits for the timer.
void WebViewWindows::saveFrame(const std::string& name) {
  auto found = nameToWindowDic_.find(name);
  if (found == nameToWindowDic_.end() || found->second.frameAutosaveName.empty()) return;
  const platform::Rect frame = found->second.view->frame();
  ScriptRecord saved{{"x", ScriptValue::integer(int64_t(std::lround(frame.x)))},
                     {"y", ScriptValue::integer(int64_t(std::lround(frame.y)))},
                     {"width", ScriptValue::integer(int64_t(std::lround(frame.width)))},
                     {"height", ScriptValue::integer(int64_t(std::lround(frame.height)))}};
  defaults_.setObjectForKey(frameKey(found->second.frameAutosaveName), ScriptValue(std::move(saved)));
  frameWriteTimer_.start(1, false, [this] { writeSavedFrames(); });
}

void WebViewWindows::writeSavedFrames() {
  if (!defaults_.synchronize()) log_.write("the saved frames of the web-view windows could not be written");
}

void WebViewWindows::flushSavedFrames() {
  // A running timer is the sign that something is still unwritten. Stopping it first keeps the
  // same frames from being written a second time.
  if (!frameWriteTimer_.active()) return;
  frameWriteTimer_.stop();
  writeSavedFrames();
}

void WebViewWindows::raiseWindowEvent(const char* event, const std::string& name) {
  // The event text is captured as a pointer and not copied, so callers must pass a string literal
  // or something that lives as long. The name is copied.
  runLater(0, [alive = std::weak_ptr<bool>(alive_), this, event, name] {
    if (alive.expired()) return;
    calls_.callEventHandler(event, {ScriptValue(name)});
  });
}

void WebViewWindows::didFinishLoad(const std::string& name) {
  const std::weak_ptr<bool> alive = alive_;
  if (nameToJavaScriptDic.contains(name)) {
    auto delay = nameToJavaScriptDelayDic.find(name);
    // Without a delay of its own the script waits 0.5 seconds. The delay is read now, but the
    // script's text is looked up only when the time is up, so a replacement stored meanwhile is
    // the one that runs.
    runLater(delay == nameToJavaScriptDelayDic.end() ? 0.5 : delay->second, [alive, this, name] {
      if (!alive.expired()) runOnLoadJavaScript(name);
    });
  }
  // The gate is asked now; the call comes after the delay.
  if (calls_.isDoEvent("didfinishloadforframe"))
    runLater(didFinishLoadForFrameDelay, [alive, this, name] {
      if (!alive.expired()) calls_.callScriptHandler("dodidfinishloadforframe", {ScriptValue(name)});
    });
}

void WebViewWindows::runOnLoadJavaScript(const std::string& name) {
  // If two loads finish before the first delay is over, two calls are queued. The first takes the
  // entry and the second finds none, so the script still runs once.
  auto script = nameToJavaScriptDic.find(name);
  if (script == nameToJavaScriptDic.end()) return;
  const std::string text = std::move(script->second);
  // It runs once.
  nameToJavaScriptDic.erase(script);
  nameToJavaScriptDelayDic.erase(name);
  runJavaScript(name, text);
}

void WebViewWindows::runJavaScript(const std::string& name, const std::string& script) {
  auto window = nameToWindowDic_.find(name);
  if (window == nameToWindowDic_.end()) return;  // deleted meanwhile: no page to run it in
  window->second.view->evaluateJavaScript(script, [alive = std::weak_ptr<bool>(alive_), this, name](
                                                      platform::WebViewWindow::JavaScriptOutcome outcome) {
    if (alive.expired()) return;
    logJavaScriptFailure(name, outcome.failure);
    const auto& result = outcome.value;
    if (!result || result->empty() || !calls_.isDoEvent("javascriptresult")) return;
    // The suffix is looked up when the result arrives, so a change made during the run counts. A
    // suffix of "log" gives "dojavascriptresultlog"; without one the plain handler is called.
    // Empty results never get this far.
    auto suffix = nameToJavaScriptHandlerDic.find(name);
    calls_.callScriptHandler("dojavascriptresult" + (suffix == nameToJavaScriptHandlerDic.end() ? "" : suffix->second),
                                     {ScriptValue(name), ScriptValue(*result)});
  });
}

void WebViewWindows::logJavaScriptFailure(const std::string& name, const std::optional<std::string>& failure) {
  if (failure) log_.write(fmt::format("web-view window '{}': the JavaScript failed: {}", name, *failure));
}

void WebViewWindows::clearWebViewCache() {
  if (webViews_) webViews_->clearCache();
}

// Which windows were visible is not remembered here. To bring back just those, the caller has to
// pass a record to windowRestoreVisible.
void WebViewWindows::hideAllWindow() {
  for (auto& [name, window] : nameToWindowDic_) window.view->orderOut();
}

void WebViewWindows::windowRestoreVisible(const ScriptRecord* visibility) {
  for (auto& [name, window] : nameToWindowDic_) {
    // Windows that the record leaves out or marks with 0 are skipped, not hidden. With "main"
    // marked 1 and "side" marked 0, "main" is shown and "side" stays as it is, even if it is on
    // screen.
    if (visibility) {
      const ScriptValue* entry = findKey(*visibility, name);
      if (!entry || !entry->isRecord()) continue;
      const ScriptValue* visible = findKey(entry->record(), "visible");
      if (!visible || readInteger(*visible).value_or(0) == 0) continue;
    }
    window.view->orderFront();
  }
}

bool WebViewWindows::getWindowVisible(const std::string& name) const {
  auto found = nameToWindowDic_.find(name);
  return found != nameToWindowDic_.end() && found->second.view->isVisible();
}

std::vector<WindowFacts> WebViewWindows::windowFacts() const {
  std::vector<WindowFacts> facts;
  for (const auto& [name, window] : nameToWindowDic_) {
    // The key state is asked once and fills the last two facts, so they cannot disagree. The
    // windows are listed in the order of their names, hidden ones included.
    const bool key = window.view->isKey();
    facts.push_back({name, window.view->frame(), window.view->isVisible(), key, key});
  }
  return facts;
}

}  // namespace quillet
