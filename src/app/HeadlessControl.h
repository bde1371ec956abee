#pragma once
// The driver's operations that only the headless backend answers, since only there the desktop is
// made up: `set` (screens, pointer, modifiers, running and active applications), `post`
// (a broadcast, as if another program had posted it), `banners` (the banners shown and what
// their clicks asked of the desktop), `clickbanner` (the user acting on one), `pasteboard`
// (the text of the CLIPBOARD and PRIMARY, and another program taking them), `dictionarypanels`
// (the definition windows shown), `webviews` (the web-view windows as kept), `movewebview`/`closewebview` (the user moving or closing one),
// `loadedwebview` (a window's page finishing its load), `elements` (other applications' element
// trees, and the actions performed on them), `axevent` (an event of one of their elements) and
// `synthesized` (the keys and mouse events the applet made up).

#include <functional>
#include <memory>
#include <span>

#include "core/ControlOps.h"
#include "platform/headless/HeadlessAccessibility.h"
#include "platform/headless/HeadlessBanners.h"
#include "platform/headless/HeadlessBroadcasts.h"
#include "platform/headless/HeadlessDictionaryPanel.h"
#include "platform/headless/HeadlessInputSynthesis.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/HeadlessWebViews.h"

namespace quillet::platform::headless {

// What those operations drive.
struct HeadlessControlTarget {
  HeadlessWorkspace& workspace;
  HeadlessScreens& screens;
  HeadlessInputState& input;
  HeadlessNotificationCenter& distributedCenter;
  HeadlessNotificationCenter& workspaceCenter;
  HeadlessBannerCenter& banners;
  HeadlessLauncher& launcher;
  HeadlessPasteboard& pasteboard;
  HeadlessDictionaryPanel& dictionaryPanel;
  HeadlessWebViews& webViews;
  HeadlessAccessibilityBus& accessibility;
  HeadlessInputSynthesis& synthesis;
  // Runs after `set` changed the screens.
  std::function<void()> screensChanged;
};

// The target on a headless platform; nothing on any other.
std::unique_ptr<HeadlessControlTarget> headlessControlTarget(Platform& platform, std::function<void()> screensChanged);

std::span<const ControlOpFor<HeadlessControlTarget>> headlessControlOps();

}  // namespace quillet::platform::headless
