#include "earshot/RepeatFilter.h"

namespace earshot {

bool RepeatFilter::shouldPrint(const Notification& notification) {
  // The default is read only for a repeat, at that moment, so a change takes effect at once.
  if (seen_.emplace(notification.name, notification.object).second) return true;
  return !defaults_.dontPrintSameNotification();
}

}  // namespace earshot
