/*
 * Assembles a Platform whose services are all kept in memory, and holds the few bodies of the
 * workspace and input classes that are not inline. headlessControlTarget later casts most of these
 * services back to their headless types, so putting another kind in such a place makes it answer
 * null.
 */
#include "platform/headless/HeadlessPlatform.h"

#include <algorithm>

#include "platform/headless/HeadlessAccessibility.h"
#include "platform/headless/HeadlessBanners.h"
#include "platform/headless/HeadlessBroadcasts.h"
#include "platform/headless/HeadlessDictionaryPanel.h"
#include "platform/headless/HeadlessHotKeyRegistry.h"
#include "platform/headless/HeadlessInputSynthesis.h"
#include "platform/headless/HeadlessMenuPresenter.h"
#include "platform/headless/HeadlessStatusBar.h"
#include "platform/headless/HeadlessWebViews.h"

namespace quillet::platform::headless {

// The first test matters for applications without a bundle identifier: two empty optionals compare
// equal, so without it, passing nothing would mark those active. With it, passing nothing clears
// every mark.
void HeadlessWorkspace::setActive(const std::optional<std::string>& bundleIdentifier) {
  for (auto& app : applications_) app.active = bundleIdentifier && app.bundleIdentifier == bundleIdentifier;
}

bool HeadlessInputState::keyDown(int keyCode) { return std::ranges::find(keys_, keyCode) != keys_.end(); }
bool HeadlessInputState::mouseButtonDown(int button) { return std::ranges::find(buttons_, button) != buttons_.end(); }

std::unique_ptr<Platform> makeHeadlessPlatform(RunningApplication self) {
  auto p = std::make_unique<Platform>();
  p->backendName = "headless";
  p->workspace = std::make_unique<HeadlessWorkspace>(std::move(self));
  p->screens = std::make_unique<HeadlessScreens>();
  p->input = std::make_unique<HeadlessInputState>();
  p->synthesis = std::make_unique<HeadlessInputSynthesis>();
  p->hotKeys = std::make_unique<HeadlessHotKeyRegistry>();
  auto menus = std::make_unique<HeadlessMenuPresenter>();
  // The status bar takes a reference before ownership moves on the next line. Moving the
  // unique_ptr leaves the presenter at its address, but dereferencing menus afterwards would be
  // invalid.
  p->statusBar = std::make_unique<HeadlessStatusBar>(*menus);
  p->menus = std::move(menus);
  // Two separate objects, so a name posted to one centre does not reach observers of the other.
  p->distributedCenter = std::make_unique<HeadlessNotificationCenter>();
  p->workspaceCenter = std::make_unique<HeadlessNotificationCenter>();
  p->dynamicStore = std::make_unique<HeadlessDynamicStore>();
  p->banners = std::make_unique<HeadlessBannerCenter>();
  p->launcher = std::make_unique<HeadlessLauncher>();
  p->pasteboard = std::make_unique<HeadlessPasteboard>();
  p->dictionaryPanel = std::make_unique<HeadlessDictionaryPanel>();
  p->webViews = std::make_unique<HeadlessWebViews>();
  p->accessibility = std::make_unique<HeadlessAccessibilityBus>();
  return p;
}

}  // namespace quillet::platform::headless
