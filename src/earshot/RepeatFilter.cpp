#include "earshot/RepeatFilter.h"

namespace earshot {

bool RepeatFilter::shouldPrint(const Notification& notification) {
  const PairView key{notification.name, notification.object};
  if (auto found = index_.find(key); found != index_.end()) {
    // Seen again: it is recent again.
    recent_.splice(recent_.begin(), recent_, found->second);
    // The default is read only for a repeat, at that moment, so a change takes effect at once.
    return !defaults_.dontPrintSameNotification();
  }
  recent_.emplace_front(notification.name, notification.object);
  const Pair& pair = recent_.front();
  index_.emplace(PairView{pair.first, pair.second}, recent_.begin());
  rememberedBytes_ += bytesOf(pair);
  // The newest pair stays even when it alone is over the byte bound.
  while (recent_.size() > 1 && (recent_.size() > kMaxRememberedPairs || rememberedBytes_ > kMaxRememberedBytes)) {
    const Pair& oldest = recent_.back();
    index_.erase(PairView{oldest.first, oldest.second});
    rememberedBytes_ -= bytesOf(oldest);
    recent_.pop_back();
  }
  return true;
}

}  // namespace earshot
