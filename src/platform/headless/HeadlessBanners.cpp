/*
 * Stores each banner with its activated callback, drops the declined one, and runs the stored
 * callback at most once.
 */
#include "platform/headless/HeadlessBanners.h"

namespace quillet::platform::headless {

void HeadlessBannerCenter::deliver(const Banner& banner, std::function<void()>,
                                   std::function<void(BannerActivation)> activated) {
  delivered_.push_back({banner, std::move(activated)});
}

bool HeadlessBannerCenter::activate(size_t index, BannerActivation activation) {
  if (index >= delivered_.size() || !delivered_[index].activated) return false;
  // Taken out before the call, since the callback may deliver another banner and so reallocate
  // delivered_.
  auto activated = std::move(delivered_[index].activated);
  delivered_[index].activated = nullptr;
  activated(activation);
  return true;
}

}  // namespace quillet::platform::headless
