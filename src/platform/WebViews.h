#pragma once
// Web-view windows: named panels that each hold one web page, placed, styled and shown by the
// runtime, and what happens to them on screen.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"

namespace quillet::platform {

// Window levels, lowest first. Levels below the normal one stay under other windows, levels above
// it stay over them.
namespace WindowLevel {
inline constexpr int kDesktop = -2147483627;
inline constexpr int kDesktopIcon = kDesktop + 1;
inline constexpr int kNormal = 0;
inline constexpr int kFloating = 3;
inline constexpr int kStatus = 25;
}  // namespace WindowLevel

// Bits of a window's style mask; 0 is a borderless window.
namespace WindowStyle {
inline constexpr uint64_t kTitled = 1, kClosable = 2, kResizable = 8, kUtility = 16, kHud = 8192;
inline constexpr uint64_t kDefault = kTitled | kClosable | kResizable | kUtility;
}  // namespace WindowStyle

// Preferences shared by every web view of the run: set through one window, they hold for all.
enum class WebPreference { LoadsImagesAutomatically, PluginsEnabled, JavaEnabled, AllowsAnimatedImages, AllowsAnimatedImageLooping };

// Where the pages of an applet keep their local storage and their cache.
struct WebViewStorage {
  std::string dataFolder;
  std::string cacheFolder;
};

// URL schemes of the runtime: a page's request for one of them is answered by the runtime and
// never reaches the network.
inline constexpr const char* kRuntimeSchemes[] = {"rawqlet", "findtext", "quillet", "qlet"};

// Who asks something of the runtime from a page: the address of the page in the window's main
// frame, and the origin of the frame that asks, as the browser engine states it ("null" for an
// opaque origin, empty when it stated none). frameURLs are the documents loaded into the page's
// inner frames since it was shown: when the engine did not say who asked, any of them may have.
// mainFrame: the window's main frame asked, as the window itself can tell (a page without an
// origin states "null" like every opaque frame inside it).
struct PageCaller {
  std::string pageURL;
  std::string frameOrigin;
  std::vector<std::string> frameURLs;
  bool mainFrame = false;
};

// The value a page passes with a call, as JSON: none when it passed none. A value of more than
// kMaxPageValueBytes is not read on: tooLarge says so, and the call is refused.
struct PageValue {
  std::optional<std::string> json;
  bool tooLarge = false;
};
inline constexpr size_t kMaxPageValueBytes = size_t{8} << 20;
// Reads the value when called: only once the page is known to be one that may call.
using PageValueReader = std::function<PageValue()>;

// What a window reports, on the main loop. None of these is called while the window is being
// destroyed.
struct WebViewWindowEvents {
  std::function<void()> willClose;  // the user closed it: it is hidden, and stays
  std::function<void()> didMove;
  std::function<void()> didResize;
  // The page of the window's main frame finished loading.
  std::function<void()> didFinishLoad;
  // JavaScript called window.Quillet.runHandler(name, value); readValue gives the value. Answers
  // the result as JSON, none when there is nothing to give back.
  std::function<std::optional<std::string>(const std::string& name, const PageValueReader& readValue,
                                           const PageCaller& caller)>
      runHandler;
  // A frame of the window is about to navigate to url: whether it may.
  std::function<bool(const std::string& url, const PageCaller& caller)> decideNavigation;
  // A page asked for a URL of one of the runtime's schemes as a resource (an image, a script, a
  // request from JavaScript). The request is refused whatever happens here.
  std::function<void(const std::string& url, const PageCaller& caller)> runtimeSchemeRequest;
};

// A page saved to a file: which file, in which form, and which part of the page.
enum class PageFileFormat { Pdf, Png, Jpeg, Tiff };
struct PageSaving {
  std::string path;
  PageFileFormat format = PageFileFormat::Pdf;
  bool printBackgrounds = true;
  double widthLimit = 0;        // > 0: at most this wide
  double heightRatio = 0;       // > 0: at most the width times this high
  std::optional<Rect> region = std::nullopt;  // replaces the whole page, width limit and ratio
  friend bool operator==(const PageSaving&, const PageSaving&) = default;

  // Only a PDF of the whole page is printed; anything else is drawn from a picture of the page.
  bool printsWholePage() const { return format == PageFileFormat::Pdf && !region && widthLimit <= 0 && heightRatio <= 0; }
  // The part of a page of that size the file shows.
  Rect regionOf(double pageWidth, double pageHeight) const {
    if (region) return *region;
    Rect r{0, 0, pageWidth, pageHeight};
    if (widthLimit > 0) r.width = std::min(widthLimit, r.width);
    if (heightRatio > 0) r.height = std::min(double(float(r.width) * float(heightRatio)), r.height);
    return r;
  }
};

// One window and its web view. Destroying it takes it off the screen for good.
class WebViewWindow {
public:
  virtual ~WebViewWindow() = default;
  virtual void setStyleMask(uint64_t styleMask) = 0;
  virtual void setLevel(int level) = 0;
  virtual void setHasShadow(bool hasShadow) = 0;
  virtual void setAlpha(double alpha) = 0;
  virtual void setOpaque(bool opaque) = 0;
  // False: the window and the page background are transparent where the page draws nothing.
  virtual void setDrawsBackground(bool drawsBackground) = 0;
  virtual void setIgnoresMouseEvents(bool ignores) = 0;
  virtual void setHidesOnDeactivate(bool hides) = 0;
  virtual void setCanHide(bool canHide) = 0;
  virtual void setAllowsScrolling(bool allows) = 0;
  virtual void setAcceptsFirstMouse(bool accepts) = 0;
  virtual void setTitle(const std::string& title) = 0;
  // Whether the window shows in the desktop's taskbar and pager.
  virtual void setShownInTaskbar(bool shown) = 0;

  // The outer frame, title bar included.
  virtual Rect frame() = 0;
  virtual void setFrame(const Rect& frame) = 0;
  // The height of the frame above the page: the title bar, 0 for a borderless window.
  virtual double titleBarHeight() = 0;

  virtual void loadURL(const std::string& url) = 0;
  // Ends the page shown: its loads stop, its scripts end and it leaves nothing behind; the window
  // stays, and shows nothing until the next load. Reports nothing of its own.
  virtual void closePage() = 0;
  // baseURL may be empty: no base.
  virtual void loadHTML(const std::string& html, const std::string& baseURL) = 0;
  // What a script run in a page gave: its value as text (none for undefined and null), and what
  // it threw when it failed.
  struct JavaScriptOutcome {
    std::optional<std::string> value;
    std::optional<std::string> failure;
  };
  // Runs script in the page. done runs once, possibly before this returns, and not at all once
  // the window is gone.
  virtual void evaluateJavaScript(const std::string& script, std::function<void(JavaScriptOutcome)> done) = 0;

  // Shown without taking the keyboard; hidden; shown and given the keyboard.
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  virtual void makeKeyAndOrderFront() = 0;
  virtual bool isVisible() = 0;
  virtual bool isKey() = 0;

  // Searches the page from the current selection and selects the match; done gets whether there
  // was one, at most once, and not at all once the window is gone. Searches started before the
  // earlier ones have their answers get theirs in turn.
  virtual void findText(const std::string& text, bool forward, bool caseSensitive, bool wrap,
                        std::function<void(bool found)> done) = 0;
  // Writes the page to saving.path, replacing the file whole; done gets whether it was written, at
  // most once, and not at all once the window is gone.
  virtual void savePage(const PageSaving& saving, std::function<void(bool written)> done) = 0;
  // The CSS media type the page is shown and saved as, in lower case: style rules for that type
  // apply and rules for other types do not, on screen and on paper alike. "" gives the page its
  // own media again (the screen on screen, print on paper). It holds for the pages loaded later.
  virtual void setMediaType(const std::string& medium) = 0;
};

class WebViews {
public:
  virtual ~WebViews() = default;
  // Where the pages keep their data; set once, before the first window is made.
  virtual void useStorage(const WebViewStorage& storage) = 0;
  // A new hidden window of the given name, off screen.
  virtual std::unique_ptr<WebViewWindow> makeWindow(const std::string& name, WebViewWindowEvents events) = 0;
  virtual void setPreference(WebPreference preference, bool on) = 0;
  // Removes every cached response of the pages.
  virtual void clearCache() = 0;
};

}  // namespace quillet::platform
