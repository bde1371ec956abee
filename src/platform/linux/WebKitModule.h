#pragma once
// The boundary between the runtime and the module that shows web-view windows with WebKitGTK.
// WebKit and GTK take tens of megabytes once mapped and start web processes of their own, so they
// live in a module that is loaded when the applet opens its first web-view window.

#include <functional>

#include "platform/Geometry.h"
#include "platform/WebViews.h"

namespace quillet::platform::linux_desktop {

inline constexpr const char* kWebKitModuleName = "quillet-webkit";

extern "C" {
// The module's web views, or none when GTK cannot start. origin answers where the runtime's
// coordinates begin on the X screen (the main screen's top-left corner).
using WebKitMakeWebViews = WebViews* (*)(std::function<Point()> origin);
}
inline constexpr const char* kWebKitMakeWebViewsSymbol = "quillet_webkit_make_web_views";

}  // namespace quillet::platform::linux_desktop
