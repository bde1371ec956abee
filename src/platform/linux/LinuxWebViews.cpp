/*
 * Opens the web-view module when the first window is asked for, and keeps the settings that arrive
 * earlier until it can replay them. Later settings go straight to the module.
 */
#include "platform/linux/LinuxWebViews.h"

#include <string>

#include "library/RuntimeModule.h"
#include "platform/linux/WebKitModule.h"

namespace quillet::platform::linux_desktop {

LinuxWebViews::~LinuxWebViews() = default;

WebViews* LinuxWebViews::loaded() {
  if (tried_) return module_.get();
  // Set before the attempt, so a failed opening is neither repeated nor logged again: later calls
  // return the null module_.
  tried_ = true;
  WebKitMakeWebViews make = nullptr;
  std::string error;
  if (!openRuntimeModule(kWebKitModuleName, {{kWebKitMakeWebViewsSymbol, reinterpret_cast<void**>(&make)}}, &error)) {
    log_.write("web-view windows cannot be shown: " + error);
    return nullptr;
  }
  module_.reset(make(origin_));
  if (!module_) {
    log_.write("web-view windows cannot be shown: GTK could not start");
    return nullptr;
  }
  module_->useStorage(storage_);
  // Replayed in the order they were set, so a preference set on and then off ends up off.
  for (auto [preference, on] : pendingPreferences_) module_->setPreference(preference, on);
  pendingPreferences_.clear();
  if (pendingCacheClearing_) module_->clearCache();
  return module_.get();
}

std::unique_ptr<WebViewWindow> LinuxWebViews::makeWindow(const std::string& name, WebViewWindowEvents events) {
  WebViews* views = loaded();
  return views ? views->makeWindow(name, std::move(events)) : nullptr;
}

void LinuxWebViews::setPreference(WebPreference preference, bool on) {
  // After a failed opening module_ stays null and settings just gather here.
  if (module_)
    module_->setPreference(preference, on);
  else
    pendingPreferences_.emplace_back(preference, on);
}

void LinuxWebViews::clearCache() {
  if (module_)
    module_->clearCache();
  else
    pendingCacheClearing_ = true;
}

}  // namespace quillet::platform::linux_desktop
