#pragma once
// Web-view windows on the desktop: the WebKit module is opened with the first window, and what
// the runtime set before that (storage, preferences, a cleared cache) is handed to it then.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "library/SystemLog.h"
#include "platform/WebViews.h"

namespace quillet::platform::linux_desktop {

class LinuxWebViews final : public WebViews {
public:
  LinuxWebViews(std::function<Point()> origin, SystemLog& log) : origin_(std::move(origin)), log_(log) {}
  ~LinuxWebViews() override;

  void useStorage(const WebViewStorage& storage) override { storage_ = storage; }
  // None, with one log line, when the module cannot be opened or GTK cannot start.
  std::unique_ptr<WebViewWindow> makeWindow(const std::string& name, WebViewWindowEvents events) override;
  void setPreference(WebPreference preference, bool on) override;
  void clearCache() override;

private:
  // The module's web views, opened on first use; none when that failed.
  WebViews* loaded();

  std::function<Point()> origin_;
  SystemLog& log_;
  WebViewStorage storage_;
  std::vector<std::pair<WebPreference, bool>> pendingPreferences_;
  bool pendingCacheClearing_ = false;
  bool tried_ = false;
  std::unique_ptr<WebViews> module_;
};

}  // namespace quillet::platform::linux_desktop
