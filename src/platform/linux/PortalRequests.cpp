/*
 * Each request lives in pending_ under its object path from the moment of the call until a
 * Response or a failed call takes it out, and whichever comes first gives the answer. A successful
 * reply leaves the entry alone, since the outcome is still to come. Forgotten requests are dropped
 * unanswered.
 */
#include "platform/linux/PortalRequests.h"

#include <algorithm>
#include <memory>

#include "library/GlibPtr.h"

namespace quillet::platform::linux_desktop {
void PortalRequests::use(GDBusConnection* connection, const std::string& owner) {
  // Must come first: the old subscriptions can only be undone on the connection they were made on.
  forget();
  connection_ = connection;
  owner_ = owner;
}

void PortalRequests::forget() {
  for (auto& [path, pending] : pending_)
    if (connection_) g_dbus_connection_signal_unsubscribe(connection_, pending.subscription);
  pending_.clear();
}

// The path must match the one the portal builds: for the sender ":1.42" and the token
// "quillet_request1" it ends in "/request/1_42/quillet_request1".
std::string PortalRequests::pathOf(const std::string& token) const {
  std::string sender = connection_ ? g_dbus_connection_get_unique_name(connection_) : "";
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  std::ranges::replace(sender, '.', '_');
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

void PortalRequests::call(const char* interface, const char* method, GVariantBuilder& options,
                          const std::function<GVariant*(GVariantBuilder*)>& parameters, Answer answer) {
  if (!connection_ || owner_.empty()) {
    // The parameters are built even here, so that what the options builder holds is consumed;
    // sinking the floating reference lets the unref free it.
    g_variant_unref(g_variant_ref_sink(parameters(&options)));
    return answer(kCallFailed, nullptr);
  }
  const std::string token = this->token("request");
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  const std::string path = pathOf(token);
  const guint subscription =
      g_dbus_connection_signal_subscribe(connection_, owner_.c_str(), "org.freedesktop.portal.Request", "Response",
                                         path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &onResponse, this, nullptr);
  pending_[path] = Pending{subscription, std::move(answer)};
  struct Reply {
    // Expires with the object, so a late reply never touches a destroyed one.
    std::weak_ptr<PortalRequests*> requests;
    std::string path;
  };
  g_dbus_connection_call(
      connection_, owner_.c_str(), kPortalPath, interface, method, parameters(&options), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, kPortalCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
        GError* raw = nullptr;
        GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        GErrorPtr error(raw);
        if (value) return g_variant_unref(value);
        const auto requests = reply->requests.lock();
        if (!requests) return;
        PortalRequests& self = **requests;
        auto found = self.pending_.find(reply->path);
        // Already answered by a Response, or forgotten.
        if (found == self.pending_.end()) return;
        Pending pending = std::move(found->second);
        g_dbus_connection_signal_unsubscribe(self.connection_, pending.subscription);
        self.pending_.erase(found);
        pending.answer(kCallFailed, nullptr);
      },
      new Reply{self_, path});
}

void PortalRequests::onResponse(GDBusConnection* connection, const gchar*, const gchar* path, const gchar*,
                                const gchar*, GVariant* parameters, gpointer data) {
  auto& self = *static_cast<PortalRequests*>(data);
  auto found = self.pending_.find(path);
  // A Response of another shape is ignored and leaves the request pending.
  if (found == self.pending_.end() || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  // Moved out and erased before the answer runs, as the answer may start or forget requests
  // itself.
  Pending pending = std::move(found->second);
  g_dbus_connection_signal_unsubscribe(connection, pending.subscription);
  self.pending_.erase(found);
  guint32 response = 0;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  GVariantPtr owned(results);
  // The results are released after this returns; an answer that keeps them takes its own
  // reference.
  pending.answer(response, results);
}

}  // namespace quillet::platform::linux_desktop
