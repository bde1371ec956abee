#pragma once
// Calls to the desktop portal (org.freedesktop.portal.Desktop) that answer through a request
// object: the call returns the request's path at once, and the Response signal from that path
// brings the outcome later (0 granted, 1 declined by the user, 2 failed) with the results. The
// path is named after the caller's unique name and a token of the caller's choice, so the
// Response is subscribed to before the call: it may come before the call's own reply. Only the
// portal's owner (its unique name) is heard.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quillet::platform::linux_desktop {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr int kPortalCallTimeoutMs = 5000;

class PortalRequests {
public:
  // response: 0 granted, 1 declined, 2 failed; 3 when the call itself failed (results empty).
  using Answer = std::function<void(uint32_t response, GVariant* results)>;
  static constexpr uint32_t kCallFailed = 3;

  PortalRequests() = default;
  // Forgets the requests under way: their answers are never given.
  ~PortalRequests() { forget(); }
  PortalRequests(const PortalRequests&) = delete;
  PortalRequests& operator=(const PortalRequests&) = delete;

  // The portal's connection and owner; every request under way is forgotten when they change.
  void use(GDBusConnection* connection, const std::string& owner);
  void forget();
  // Calls the method; the options get the request's "handle_token" and parameters() makes the
  // call's parameters from them.
  void call(const char* interface, const char* method, GVariantBuilder& options,
            const std::function<GVariant*(GVariantBuilder*)>& parameters, Answer answer);
  const std::string& owner() const { return owner_; }
  // A token for the caller's own objects (a session's handle).
  std::string token(const char* kind) { return std::string("quillet_") + kind + std::to_string(nextToken_++); }

private:
  struct Pending {
    guint subscription;
    Answer answer;
  };
  std::string pathOf(const std::string& token) const;
  static void onResponse(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                         GVariant* parameters, gpointer self);

  GDBusConnection* connection_ = nullptr;
  std::string owner_;
  std::map<std::string, Pending> pending_;  // by request path
  unsigned nextToken_ = 1;
  // Ends with the object: a call's reply that comes later finds it gone.
  std::shared_ptr<PortalRequests*> self_ = std::make_shared<PortalRequests*>(this);
};

}  // namespace quillet::platform::linux_desktop
