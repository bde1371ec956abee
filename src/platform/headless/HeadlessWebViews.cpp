#include "platform/headless/HeadlessWebViews.h"

#include <algorithm>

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
  state_.html.reset();
  state_.baseURL.reset();
}

void HeadlessWebViewWindow::loadHTML(const std::string& html, const std::string& baseURL) {
  state_.url.reset();
  state_.html = html;
  state_.baseURL = baseURL;
}

void HeadlessWebViewWindow::evaluateJavaScript(const std::string& script,
                                               std::function<void(std::optional<std::string>)> done) {
  state_.javaScripts.push_back(script);
  done(std::nullopt);
}

void HeadlessWebViewWindow::finishLoad() {
  if (events_.didFinishLoad) events_.didFinishLoad();
}

void HeadlessWebViewWindow::orderOut() {
  state_.visible = false;
  if (state_.key) owner_.giveKeyTo(nullptr);
}

void HeadlessWebViewWindow::makeKeyAndOrderFront() {
  state_.visible = true;
  owner_.giveKeyTo(this);
}

void HeadlessWebViewWindow::close() {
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
  auto found = std::ranges::find_if(windows_, [&](auto* w) { return w->state().name == name; });
  return found == windows_.end() ? nullptr : *found;
}

void HeadlessWebViews::giveKeyTo(HeadlessWebViewWindow* window) {
  for (auto* w : windows_) w->state_.key = w == window;
}

}  // namespace quillet::platform::headless
