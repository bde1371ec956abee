#include "platform/linux/ClickSequence.h"

#include <algorithm>

namespace quillet::platform::linux_desktop {
namespace {

// A press this soon after the last release at the same place continues its count: the double-
// click time GTK and Qt use unless the user set another.
constexpr auto kMultiClickTime = std::chrono::milliseconds(400);
// Programs count no further than a triple click: a longer count is led by three clicks.
constexpr int64_t kMostLeadingClicks = 3;

}  // namespace

int64_t ClickSequence::leadingClicks(MouseButton button, Point at, int64_t clickCount) const {
  const bool continues = last_ && last_->button == button && last_->at == at && last_->clickCount == clickCount - 1 &&
                         std::chrono::steady_clock::now() - last_->releasedAt < kMultiClickTime;
  return continues ? 0 : std::clamp<int64_t>(clickCount - 1, 0, kMostLeadingClicks);
}

void ClickSequence::released(MouseButton button, Point at) {
  if (last_ && last_->button == button && last_->at == at)
    last_->releasedAt = std::chrono::steady_clock::now();
  else
    last_.reset();
}

}  // namespace quillet::platform::linux_desktop
