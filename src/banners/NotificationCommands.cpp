// Commands that post banners.

#include "core/CommandRegistry.h"
#include "banners/NotificationCommands.h"
#include "banners/Notifications.h"

namespace quillet {
namespace {

// Hands the record on when the input carries one and does nothing otherwise. The reply is empty in
// both cases, so it does not tell the caller whether a banner was shown.
CommandReply postNotification(Notifications& notifications, const CommandInput& in) {
  if (in.record) notifications.postNotification(*in.record);
  return std::nullopt;
}

constexpr CommandRowFor<Notifications> kNotificationCommandRows[] = {
    {FourCharCode("Post"), FourCharCode("Noti"), "postNotification", ParameterReading::Record, postNotification},
};

}  // namespace

std::span<const CommandRowFor<Notifications>> notificationCommands() { return kNotificationCommandRows; }

}  // namespace quillet
