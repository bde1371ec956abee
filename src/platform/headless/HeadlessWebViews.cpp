/*
 * Stands in for web-view windows by changing a state record and calling the runtime's event
 * callbacks directly, before the call that caused them returns. Each window enters itself in its
 * owner's list when built and leaves it when destroyed, so the owner has to outlive its windows.
 * The owner uses that list to find windows by name and to keep the keyboard with at most one of
 * them.
 */
#include "platform/headless/HeadlessWebViews.h"

#include <algorithm>
#include <cctype>

namespace quillet::platform::headless {

HeadlessWebViewWindow::HeadlessWebViewWindow(HeadlessWebViews& owner, const std::string& name,
                                             WebViewWindowEvents events)
    : owner_(owner), events_(std::move(events)) {
  state_.name = name;
  owner_.windows_.push_back(this);
}

HeadlessWebViewWindow::~HeadlessWebViewWindow() { std::erase(owner_.windows_, this); }

void HeadlessWebViewWindow::setFrame(const Rect& frame) {
  const Rect before = state_.frame;
  // Stored before the callbacks run, so a handler that asks for the frame gets the new one. Going
  // from {0, 0, 640, 480} to {10, 0, 640, 500} calls didMove, then didResize; an unchanged frame
  // calls neither.
  state_.frame = frame;
  if (before.x != frame.x || before.y != frame.y) {
    if (events_.didMove) events_.didMove();
  }
  if (before.width != frame.width || before.height != frame.height) {
    if (events_.didResize) events_.didResize();
  }
}

double HeadlessWebViewWindow::titleBarHeight() {
  return state_.styleMask & WindowStyle::kTitled ? HeadlessWebViews::kTitleBarHeight : 0;
}

void HeadlessWebViewWindow::loadURL(const std::string& url) {
  state_.url = url;
  // A URL and HTML text exclude each other: pageURL prefers the URL, so loadHTML has to clear it
  // in turn.
  state_.html.reset();
  state_.baseURL.reset();
}

void HeadlessWebViewWindow::loadHTML(const std::string& html, const std::string& baseURL) {
  state_.url.reset();
  state_.html = html;
  state_.baseURL = baseURL;
}

void HeadlessWebViewWindow::evaluateJavaScript(const std::string& script, std::function<void(JavaScriptOutcome)> done) {
  state_.javaScripts.push_back(script);
  done({});
}

void HeadlessWebViewWindow::findText(const std::string& text, bool forward, bool caseSensitive, bool wrap,
                                     std::function<void(bool found)> done) {
  // Direction and wrapping are only recorded. The search runs over the raw HTML, so markup matches
  // too, and an empty text is found even with no page.
  state_.searches.push_back({text, forward, caseSensitive, wrap});
  const std::string page = state_.html.value_or("");
  auto lower = [](std::string s) {
    // Read as unsigned char because std::tolower is undefined for negative values other than EOF,
    // which bytes beyond ASCII can be where char is signed.
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
  };
  done(caseSensitive ? page.find(text) != std::string::npos : lower(page).find(lower(text)) != std::string::npos);
}

std::string HeadlessWebViewWindow::pageURL() const {
  if (state_.url) return *state_.url;
  if (state_.baseURL && !state_.baseURL->empty()) return *state_.baseURL;
  return "about:blank";
}

std::optional<std::string> HeadlessWebViewWindow::callHandler(const std::string& name, const PageValue& value,
                                                              const std::string& frameOrigin) {
  if (!events_.runHandler) return std::nullopt;
  // The value is handed over through a function so that pageValuesRead counts the reads the
  // runtime really makes; a handler that never calls it leaves the count alone.
  auto read = [&] {
    ++state_.pageValuesRead;
    return value;
  };
  return events_.runHandler(name, read, {pageURL(), frameOrigin, {}});
}

bool HeadlessWebViewWindow::navigate(const std::string& url) {
  // With no decideNavigation set, every navigation is let through.
  return !events_.decideNavigation || events_.decideNavigation(url, {pageURL(), {}, {}});
}

void HeadlessWebViewWindow::requestRuntimeURL(const std::string& url) {
  if (events_.runtimeSchemeRequest) events_.runtimeSchemeRequest(url, {pageURL(), {}, {}});
}

void HeadlessWebViewWindow::finishLoad() {
  if (events_.didFinishLoad) events_.didFinishLoad();
}

void HeadlessWebViewWindow::orderOut() {
  state_.visible = false;
  // Hiding a window without the keyboard leaves the key window as it is.
  if (state_.key) owner_.giveKeyTo(nullptr);
}

void HeadlessWebViewWindow::makeKeyAndOrderFront() {
  state_.visible = true;
  owner_.giveKeyTo(this);
}

void HeadlessWebViewWindow::close() {
  // A hidden window reports nothing, so a second close in a row does not call willClose again.
  if (!state_.visible) return;
  // Told first: the runtime may look at the window while it is still on screen.
  if (events_.willClose) events_.willClose();
  orderOut();
}

std::unique_ptr<WebViewWindow> HeadlessWebViews::makeWindow(const std::string& name, WebViewWindowEvents events) {
  return std::make_unique<HeadlessWebViewWindow>(*this, name, std::move(events));
}

void HeadlessWebViews::setPreference(WebPreference preference, bool on) { preferences_.at(size_t(preference)) = on; }

HeadlessWebViewWindow* HeadlessWebViews::window(const std::string& name) const {
  // Names need not be unique: the oldest live window of that name is the one found.
  auto found = std::ranges::find_if(windows_, [&](auto* w) { return w->state().name == name; });
  return found == windows_.end() ? nullptr : *found;
}

void HeadlessWebViews::giveKeyTo(HeadlessWebViewWindow* window) {
  // One pass sets the new key window and clears the others; nullptr equals no window, so it clears
  // them all.
  for (auto* w : windows_) w->state_.key = w == window;
}

}  // namespace quillet::platform::headless
