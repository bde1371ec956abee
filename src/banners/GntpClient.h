#pragma once
// A small client of the Growl network protocol (GNTP 1.0) that Growl-compatible listeners speak
// on localhost: the application registers its notification names once, then each banner is a
// NOTIFY whose connection stays open for the listener's click callback. Everything runs on the
// main loop through GIO's asynchronous sockets, with timeouts; nothing here blocks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet {

inline constexpr uint16_t kGntpPort = 23053;

struct GntpNotification {
  std::string name;  // one of the registered names
  std::string title;
  std::string text;
  std::string coalescingId;  // empty: none
  std::string iconURL;       // empty: none
  bool sticky = false;
};

class GntpClient {
public:
  // port: where the listener is; QUILLET_GNTP_PORT in the environment overrides the usual one.
  GntpClient(std::string applicationName, uint16_t port = portFromEnvironment());
  GntpClient(const GntpClient&) = delete;
  GntpClient& operator=(const GntpClient&) = delete;

  // Registers the application with names (the first time a listener answers), then sends the
  // notification. declined runs when no listener is there; clicked when the user clicks it.
  void notify(const std::vector<std::string>& names, GntpNotification notification, std::function<void()> declined,
              std::function<void()> clicked);

  static uint16_t portFromEnvironment();

private:
  void sendNotify(const GntpNotification& notification, std::function<void()> declined, std::function<void()> clicked);

  std::string applicationName_;
  uint16_t port_;
  bool registered_ = false;
  uint64_t nextContext_ = 1;
  // Answers arriving after this is gone reach nothing.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

// The request texts, with every value kept on its line (line breaks become "\n", CR dropped).
std::string gntpRegisterRequest(const std::string& applicationName, const std::vector<std::string>& names);
std::string gntpNotifyRequest(const std::string& applicationName, const GntpNotification& notification,
                              const std::string& callbackContext);

}  // namespace quillet
