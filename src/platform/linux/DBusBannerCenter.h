#pragma once
// Banners shown by the desktop's notification server, org.freedesktop.Notifications on the
// session bus. Every call is asynchronous: a banner waits for the bus connection (a few seconds
// at most) and the server's capabilities (asked once per connection) and is then sent with
// Notify; a server that is not there, or that fails the call, declines it. ActionInvoked from the server for one of our banners closes it and tells
// the poster which action it was; NotificationClosed alone forgets the banner.

#include <gio/gio.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/SystemLog.h"
#include "library/loop/MainLoop.h"
#include "platform/Banners.h"
#include "platform/dbus/SessionBus.h"

namespace quillet::platform::linux_desktop {

inline constexpr const char* kBannerServerName = "org.freedesktop.Notifications";
inline constexpr const char* kBannerServerPath = "/org/freedesktop/Notifications";
inline constexpr const char* kBannerServerInterface = "org.freedesktop.Notifications";
// The sound theme's name for the sound a banner plays by default.
inline constexpr const char* kDefaultBannerSound = "message-new-instant";

class DBusBannerCenter final : public BannerCenter {
public:
  // applicationName: the name the server shows as the banners' sender.
  DBusBannerCenter(std::string applicationName, SystemLog& log);
  ~DBusBannerCenter() override;

  void deliver(const Banner& banner, std::function<void()> declined,
               std::function<void(BannerActivation)> activated) override;

private:
  struct Delivery {
    Banner banner;
    std::function<void()> declined;
    std::function<void(BannerActivation)> activated;
  };
  void askCapabilities();
  void sendNotify(std::shared_ptr<Delivery> delivery);
  void subscribe(GDBusConnection* connection);
  static void onCapabilities(GObject* source, GAsyncResult* result, gpointer self);
  static void onSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                       const gchar* member, GVariant* parameters, gpointer self);

  std::string applicationName_;
  GCancellable* cancellable_;
  // Known once the server has answered on this connection.
  std::optional<bool> bodyMarkup_;
  bool askingCapabilities_ = false;
  std::vector<std::shared_ptr<Delivery>> waitingForCapabilities_;
  Timer connectionWait_;
  // Banners on screen, by the server's id.
  std::map<uint32_t, std::function<void(BannerActivation)>> shown_;
  std::vector<guint> subscriptions_;
  std::unique_ptr<SessionBus> bus_;  // last: its callbacks use everything above
};

// The body of a banner: the subtitle and the informative text on lines of their own, the
// subtitle in bold where the server reads markup (the texts then escaped).
std::string bannerBody(const Banner& banner, bool markup);

}  // namespace quillet::platform::linux_desktop
