/*
 * Lets a method call on the session bus through only when the bus daemon says that the caller's
 * connection belongs to the accepted user. The check is asynchronous: admit sends the question and
 * returns, and onCredentials later serves or refuses the call. Refusals go through a tally that
 * keeps one period per user, so that repeated calls give a summary line instead of one line each.
 * A timer set for the earliest period end writes those summaries.
 */
#include "platform/linux/BusCallerCheck.h"

#include <fmt/format.h>

#include <memory>

namespace quillet::platform::linux_desktop {
namespace {

std::string userText(std::optional<uid_t> user) { return user ? fmt::format("user {}", *user) : "an unknown user"; }

// Carries one call from admit to onCredentials. The check and target are plain pointers, so the
// cancellable must be cancelled before either goes away.
struct PendingCall {
  BusCallerCheck* check;
  GDBusMethodInvocation* invocation;  // the call's reference, given up by its answer
  BusCallerCheck::Serve serve;
  void* target;
};

}  // namespace

std::optional<std::string> RefusalTally::refused(std::optional<uid_t> user, std::string_view connection, double now) {
  // Does nothing when the user already has a period; callers whose user is unknown share one
  // entry. With a period of 60 seconds, refusals at 0, 10 and 20 give one line at once and a count
  // of 2, which ended(60) reports.
  const auto [period, first] = users_.try_emplace(user, Period{now + periodSeconds_, 0, std::string(connection)});
  if (first)
    return fmt::format("Refused a call on the session bus from {} of {}; more from this user are counted and told "
                       "once a minute",
                       connection, userText(user));
  ++period->second.count;
  period->second.lastConnection = connection;
  return std::nullopt;
}

std::vector<std::string> RefusalTally::ended(double now) {
  std::vector<std::string> lines;
  for (auto it = users_.begin(); it != users_.end();) {
    Period& period = it->second;
    if (period.end > now) {
      ++it;
      continue;
    }
    // A period without further refusals drops the user, so the next refusal is told at once again.
    if (period.count == 0) {
      it = users_.erase(it);
      continue;
    }
    lines.push_back(fmt::format("Refused {} more call{} on the session bus from {} (the last from {}) in the last minute",
                                period.count, period.count == 1 ? "" : "s", userText(it->first), period.lastConnection));
    period.count = 0;
    // The next period runs from now, not from the old end, so a late report does not shorten it.
    period.end = now + periodSeconds_;
    ++it;
  }
  return lines;
}

std::optional<double> RefusalTally::nextEnd() const {
  std::optional<double> first;
  for (const auto& [user, period] : users_)
    if (!first || period.end < *first) first = period.end;
  // Nothing when no user is tracked, which lets the timer rest.
  return first;
}

void BusCallerCheck::admit(GDBusMethodInvocation* invocation, GCancellable* cancellable, Serve serve, void* target) {
  const char* sender = g_dbus_method_invocation_get_sender(invocation);
  if (!sender) {
    // A peer-to-peer connection has no bus daemon to vouch for its user.
    refuse(invocation, std::nullopt);
    return;
  }
  auto* pending = new PendingCall{this, invocation, serve, target};
  g_dbus_connection_call(g_dbus_method_invocation_get_connection(invocation), "org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionCredentials",
                         g_variant_new("(s)", sender), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1,
                         cancellable, &BusCallerCheck::onCredentials, pending);
}

void BusCallerCheck::onCredentials(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back ownership of what admit allocated, so every return below frees it.
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  GDBusMethodInvocation* invocation = pending->invocation;
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
  // Stays empty when the question failed or the reply has no UnixUserID; an unknown user is
  // refused like a wrong one.
  std::optional<uid_t> uid;
  if (reply) {
    GVariant* credentials = g_variant_get_child_value(reply, 0);
    guint32 value = 0;
    if (g_variant_lookup(credentials, "UnixUserID", "u", &value)) uid = value;
    g_variant_unref(credentials);
    g_variant_unref(reply);
  }
  // Worked out before the error is freed, and tested before anything reached through
  // pending->check or pending->target is used.
  const bool cancelled = failure && g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (failure) g_error_free(failure);
  if (cancelled) {
    // The object (and maybe this check) is gone: touch neither.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject",
                                               "the object is no longer served");
    return;
  }
  if (!uid || *uid != pending->check->acceptedUid_) {
    pending->check->refuse(invocation, uid);
    return;
  }
  pending->serve(pending->target, invocation);
}

void BusCallerCheck::refuse(GDBusMethodInvocation* invocation, std::optional<uid_t> user) {
  const char* sender = g_dbus_method_invocation_get_sender(invocation);
  if (auto line = tally_.refused(user, sender ? sender : "a peer-to-peer connection", monotonicSeconds()))
    log_.write(*line);
  // A running timer can stay: periods have equal length, so the one just begun ends no earlier
  // than those before it.
  if (!report_.active()) scheduleReport();
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                             "only the applet's own user may call it");
}

void BusCallerCheck::logEndedPeriods() {
  for (const auto& line : tally_.ended(monotonicSeconds())) log_.write(line);
  // Comes after ended, which has removed or renewed the periods that were over; otherwise nextEnd
  // would give a time already past.
  scheduleReport();
}

void BusCallerCheck::scheduleReport() {
  // The tally holds points on the monotonic clock, while the timer is given the time left until
  // then.
  if (const auto end = tally_.nextEnd()) report_.start(*end - monotonicSeconds(), false, [this] { logEndedPeriods(); });
}

}  // namespace quillet::platform::linux_desktop
