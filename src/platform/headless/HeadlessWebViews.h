#pragma once
// Web-view windows kept as records: every window's style, level, frame, visibility and the page
// it was asked to show. No page is loaded; a driver can close or move a window as a user would.

#include <optional>
#include <string>
#include <vector>

#include "platform/WebViews.h"

namespace quillet::platform::headless {

class HeadlessWebViews;

// What a window holds; unset flags were never set.
struct HeadlessWindowState {
  std::string name;
  uint64_t styleMask = 0;
  int level = WindowLevel::kNormal;
  double alpha = 1;
  std::optional<bool> hasShadow, opaque, drawsBackground, ignoresMouseEvents, hidesOnDeactivate, canHide,
      allowsScrolling, acceptsFirstMouse;
  std::string title;
  bool shownInTaskbar = true;
  Rect frame{-15000, -15000, 640, 480};
  bool visible = false;
  bool key = false;
  // The last page asked for: a URL, or HTML text with its base URL.
  std::optional<std::string> url, html, baseURL;
  // Every script the runtime ran in the page, in order (there is no page: each gives nothing).
  std::vector<std::string> javaScripts;
  // Every search in the page, in order.
  struct Search {
    std::string text;
    bool forward, caseSensitive, wrap;
    friend bool operator==(const Search&, const Search&) = default;
  };
  std::vector<Search> searches;
  // Every page saving asked for, in order (nothing is written).
  std::vector<PageSaving> savings;
  // The media type the page is shown as; "" for its own.
  std::string mediaType;
  // How many values of the page's handler calls the runtime read.
  int pageValuesRead = 0;
};

class HeadlessWebViewWindow final : public WebViewWindow {
public:
  HeadlessWebViewWindow(HeadlessWebViews& owner, const std::string& name, WebViewWindowEvents events);
  ~HeadlessWebViewWindow() override;

  void setStyleMask(uint64_t styleMask) override { state_.styleMask = styleMask; }
  void setLevel(int level) override { state_.level = level; }
  void setHasShadow(bool hasShadow) override { state_.hasShadow = hasShadow; }
  void setAlpha(double alpha) override { state_.alpha = alpha; }
  void setOpaque(bool opaque) override { state_.opaque = opaque; }
  void setDrawsBackground(bool drawsBackground) override { state_.drawsBackground = drawsBackground; }
  void setIgnoresMouseEvents(bool ignores) override { state_.ignoresMouseEvents = ignores; }
  void setHidesOnDeactivate(bool hides) override { state_.hidesOnDeactivate = hides; }
  void setCanHide(bool canHide) override { state_.canHide = canHide; }
  void setAllowsScrolling(bool allows) override { state_.allowsScrolling = allows; }
  void setAcceptsFirstMouse(bool accepts) override { state_.acceptsFirstMouse = accepts; }
  void setTitle(const std::string& title) override { state_.title = title; }
  void setShownInTaskbar(bool shown) override { state_.shownInTaskbar = shown; }
  Rect frame() override { return state_.frame; }
  void setFrame(const Rect& frame) override;
  double titleBarHeight() override;
  void loadURL(const std::string& url) override;
  void loadHTML(const std::string& html, const std::string& baseURL) override;
  void closePage() override { state_.url = state_.html = state_.baseURL = std::nullopt; }
  void evaluateJavaScript(const std::string& script, std::function<void(JavaScriptOutcome)> done) override;
  void orderFront() override { state_.visible = true; }
  void orderOut() override;
  void makeKeyAndOrderFront() override;
  bool isVisible() override { return state_.visible; }
  bool isKey() override { return state_.key; }
  // Found when the page's HTML holds the text.
  void findText(const std::string& text, bool forward, bool caseSensitive, bool wrap,
                std::function<void(bool found)> done) override;
  void savePage(const PageSaving& saving, std::function<void(bool written)> done) override {
    state_.savings.push_back(saving);
    done(false);
  }
  void setMediaType(const std::string& medium) override { state_.mediaType = medium; }

  const HeadlessWindowState& state() const { return state_; }
  // The address of the page shown: its URL, the base URL of its HTML, or about:blank.
  std::string pageURL() const;
  // What a page shown here would do: call window.Quillet.runHandler from a frame of frameOrigin
  // (the page's own origin when empty), navigate (whether the runtime let it), ask for a URL of
  // the runtime's schemes.
  std::optional<std::string> callHandler(const std::string& name, const PageValue& value, const std::string& frameOrigin);
  bool navigate(const std::string& url);
  void requestRuntimeURL(const std::string& url);
  // The user's close button: the window hides after telling the runtime. (A user moving the
  // window is setFrame, which reports moves and size changes as the desktop would.)
  void close();
  // The page finishing its load, as if there were one.
  void finishLoad();

private:
  friend class HeadlessWebViews;
  HeadlessWebViews& owner_;
  HeadlessWindowState state_;
  WebViewWindowEvents events_;
};

class HeadlessWebViews final : public WebViews {
public:
  // The height of a made-up title bar, so that the frame arithmetic can be seen.
  static constexpr double kTitleBarHeight = 22;

  void useStorage(const WebViewStorage& storage) override { storage_ = storage; }
  std::unique_ptr<WebViewWindow> makeWindow(const std::string& name, WebViewWindowEvents events) override;
  void setPreference(WebPreference preference, bool on) override;
  void clearCache() override { ++cacheClearings_; }

  // The live windows, oldest first.
  const std::vector<HeadlessWebViewWindow*>& windows() const { return windows_; }
  HeadlessWebViewWindow* window(const std::string& name) const;
  // Preferences set so far, in the order of the WebPreference names.
  const std::vector<std::optional<bool>>& preferences() const { return preferences_; }
  int cacheClearings() const { return cacheClearings_; }
  const WebViewStorage& storage() const { return storage_; }

private:
  friend class HeadlessWebViewWindow;
  // The one window with the keyboard, if any.
  void giveKeyTo(HeadlessWebViewWindow* window);

  std::vector<HeadlessWebViewWindow*> windows_;
  std::vector<std::optional<bool>> preferences_ = std::vector<std::optional<bool>>(5);
  int cacheClearings_ = 0;
  WebViewStorage storage_;
};

}  // namespace quillet::platform::headless
