#pragma once
// One distributed notification as Earshot sees it: a signal on the session bus.
//
// Quillet's own notifications travel as the signal Posted(s name, s object, a{sv} userInfo) of
// org.quillet.DistributedNotification; an empty object text means the notification has none.
// Every other signal is a notification named "interface.member", with the sender's object path as
// its object and a record of its arguments: the entries of a{sv} arguments under their own keys,
// every other argument as "arg0", "arg1"... by its position.

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace earshot {

struct Notification {
  std::string name;
  std::optional<std::string> object;
  // The user-information record in GVariant text form; nothing when it is absent or empty.
  std::optional<std::string> userInfo;
  // When it reached Earshot: microseconds since the epoch.
  int64_t arrived = 0;
};

// Nothing when the message is not a signal; arrived is now.
std::optional<Notification> notificationFromMessage(GDBusMessage* message);

// The text on one line, printable: a backslash, newline, carriage return and tab as \\, \n, \r
// and \t, other control characters as \xHH (U+0080..U+009F as \u00HH), so that what a peer names
// can neither end an entry early nor reach a terminal as an escape sequence.
std::string escapedText(std::string_view text);

// The local time of day of a moment (microseconds since the epoch) to the millisecond:
// "16:05:09.123".
std::string timeOfDay(int64_t microseconds);

// "time: T\nname: N\nobject: O\nuserInfo: U\n\n--\n\n", T the time of arrival, with "(null)" for an
// absent object or record; the name and object escaped.
std::string logEntry(const Notification& notification);

}  // namespace earshot
