#include "platform/linux/HostMenuWatch.h"

#include <X11/Xlib.h>
#include <glib.h>

#include <utility>

namespace quillet::platform::linux_desktop {
namespace {

// How long before its announcement a panel's menu may already have been mapped.
constexpr int64_t kAnnouncementDelayMicroseconds = 1000 * 1000;
// How long after its announcement a panel's menu is on screen at the latest.
constexpr double kShowSeconds = 3;

}  // namespace

HostMenuWatch::HostMenuWatch(std::shared_ptr<X11Connection> x) : x_(std::move(x)) {
  if (!x_ || !x_->alive()) return;
  // Added to what the connection asks of the root window already.
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x_->display(), x_->root(), &attributes)) return;
  // XSelectInput replaces this client's whole mask on the window, so the bits already selected
  // must be passed again.
  XSelectInput(x_->display(), x_->root(), attributes.your_event_mask | SubstructureNotifyMask);
  XFlush(x_->display());
  listener_ = x_->addListener([this](const XEvent& event) { onEvent(event); });
}

HostMenuWatch::~HostMenuWatch() {
  if (listener_) x_->removeListener(listener_);
}

void HostMenuWatch::watch(std::function<void()> closed, std::function<void()> unshown) {
  watched_.clear();
  const int64_t since = g_get_monotonic_time() - kAnnouncementDelayMicroseconds;
  for (const auto& [window, when] : mapped_)
    if (when >= since) watched_.insert(window);
  closed_ = std::move(closed);
  unshown_ = std::move(unshown);
  showDeadline_.stop();
  if (!watched_.empty()) return;
  showDeadline_.start(kShowSeconds, false, [this] {
    if (!watched_.empty() || !unshown_) return;
    closed_ = nullptr;
    // Cleared first: what it runs may watch again.
    const auto unshown = std::exchange(unshown_, nullptr);
    unshown();
  });
}

void HostMenuWatch::stop() {
  closed_ = nullptr;
  unshown_ = nullptr;
  showDeadline_.stop();
}

void HostMenuWatch::onEvent(const XEvent& event) {
  XWindow gone = 0;
  switch (event.type) {
    case MapNotify:
      if (event.xmap.event != x_->root() || !event.xmap.override_redirect) return;
      mapped_[event.xmap.window] = g_get_monotonic_time();
      if (closed_) watched_.insert(event.xmap.window);
      return;
    case UnmapNotify:
      if (event.xunmap.event != x_->root()) return;
      gone = event.xunmap.window;
      break;
    case DestroyNotify:
      if (event.xdestroywindow.event != x_->root()) return;
      gone = event.xdestroywindow.window;
      break;
    default: return;
  }
  mapped_.erase(gone);
  if (!closed_ || !watched_.erase(gone) || !watched_.empty()) return;
  // Cleared first: what it runs may watch again.
  unshown_ = nullptr;
  const auto closed = std::exchange(closed_, nullptr);
  closed();
}

}  // namespace quillet::platform::linux_desktop
