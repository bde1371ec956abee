#include "platform/dbus/BusCallerCheck.h"

#include <fmt/format.h>

#include <memory>
#include <vector>

namespace quillet::platform::linux_desktop {
namespace {

std::string userText(std::optional<uid_t> user) { return user ? fmt::format("user {}", *user) : "an unknown user"; }

// Connections whose user is known, at most this many: a unique name is never given to another
// connection, but a peer could open connections without end.
constexpr size_t kMaxKnownConnections = 1024;

}  // namespace

std::optional<std::string> RefusalTally::refused(std::optional<uid_t> user, std::string_view connection, double now) {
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
    if (period.count == 0) {
      it = users_.erase(it);
      continue;
    }
    lines.push_back(fmt::format("Refused {} more call{} on the session bus from {} (the last from {}) in the last minute",
                                period.count, period.count == 1 ? "" : "s", userText(it->first), period.lastConnection));
    period.count = 0;
    period.end = now + periodSeconds_;
    ++it;
  }
  return lines;
}

std::optional<double> RefusalTally::nextEnd() const {
  std::optional<double> first;
  for (const auto& [user, period] : users_)
    if (!first || period.end < *first) first = period.end;
  return first;
}

// One look-up of a connection's user, and the calls from it that wait for the answer. It belongs
// to the GDBus call until the answer comes, so that a check destroyed meanwhile is never touched.
struct BusCallerCheck::Lookup {
  BusCallerCheck* check;  // null once the check is gone
  std::string key;  // see admit
  struct Waiting {
    GDBusMethodInvocation* invocation;  // the call's reference, given up by its answer
    GCancellable* cancellable;          // the object's; cancelled when it is no longer served
    Serve serve;
    void* target;
  };
  std::vector<Waiting> waiting;
};

BusCallerCheck::~BusCallerCheck() {
  // The calls still waiting are answered when their look-ups end, as of objects no longer served.
  for (auto& [connection, lookup] : lookups_) lookup->check = nullptr;
}

void BusCallerCheck::admit(GDBusMethodInvocation* invocation, GCancellable* cancellable, Serve serve, void* target) {
  const char* sender = g_dbus_method_invocation_get_sender(invocation);
  if (!sender) {
    // A peer-to-peer connection has no bus daemon to vouch for its user.
    refuse(invocation, std::nullopt);
    return;
  }
  // A unique name is never given to another connection by the same bus daemon; a daemon started
  // anew (the session bus came back) counts from the start again, so its id is part of the key.
  GDBusConnection* connection = g_dbus_method_invocation_get_connection(invocation);
  const char* bus = g_dbus_connection_get_guid(connection);
  const std::string key = fmt::format("{}/{}", bus ? bus : "", sender);
  if (const auto known = knownUsers_.find(key); known != knownUsers_.end()) {
    decide(invocation, known->second, serve, target);
    return;
  }
  // Calls that come while their connection's user is being asked wait for that one answer, and
  // are served together, in the order they came.
  Lookup*& lookup = lookups_[key];
  const bool asked = lookup != nullptr;
  if (!asked) lookup = new Lookup{this, key, {}};
  lookup->waiting.push_back({invocation, cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr, serve, target});
  if (asked) return;
  g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionCredentials",
                         g_variant_new("(s)", sender), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         &BusCallerCheck::onCredentials, lookup);
}

void BusCallerCheck::onCredentials(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  std::optional<uid_t> uid;
  if (reply) {
    GVariant* credentials = g_variant_get_child_value(reply, 0);
    guint32 value = 0;
    if (g_variant_lookup(credentials, "UnixUserID", "u", &value)) uid = value;
    g_variant_unref(credentials);
    g_variant_unref(reply);
  }
  BusCallerCheck* check = lookup->check;
  if (check) {
    check->lookups_.erase(lookup->key);
    if (uid) {
      if (check->knownUsers_.size() >= kMaxKnownConnections) check->knownUsers_.clear();
      check->knownUsers_.emplace(lookup->key, *uid);
    }
  }
  for (const auto& call : lookup->waiting) {
    const bool served = check && !(call.cancellable && g_cancellable_is_cancelled(call.cancellable));
    if (call.cancellable) g_object_unref(call.cancellable);
    if (!served) {
      // The object (and maybe this check) is gone: touch neither.
      g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.DBus.Error.UnknownObject",
                                                 "the object is no longer served");
      continue;
    }
    check->decide(call.invocation, uid, call.serve, call.target);
  }
}

void BusCallerCheck::decide(GDBusMethodInvocation* invocation, std::optional<uid_t> user, Serve serve, void* target) {
  if (!user || *user != acceptedUid_) {
    refuse(invocation, user);
    return;
  }
  serve(target, invocation);
}

void BusCallerCheck::refuse(GDBusMethodInvocation* invocation, std::optional<uid_t> user) {
  const char* sender = g_dbus_method_invocation_get_sender(invocation);
  if (auto line = tally_.refused(user, sender ? sender : "a peer-to-peer connection", monotonicSeconds()))
    log_.write(*line);
  if (!report_.active()) scheduleReport();
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                             "only the applet's own user may call it");
}

void BusCallerCheck::logEndedPeriods() {
  for (const auto& line : tally_.ended(monotonicSeconds())) log_.write(line);
  scheduleReport();
}

void BusCallerCheck::scheduleReport() {
  if (const auto end = tally_.nextEnd()) report_.start(*end - monotonicSeconds(), false, [this] { logEndedPeriods(); });
}

}  // namespace quillet::platform::linux_desktop
