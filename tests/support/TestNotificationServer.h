#pragma once
// A desktop notification server of the test's own on a private bus: it owns
// org.freedesktop.Notifications, records every Notify and CloseNotification, and sends the
// signals a server sends when the user acts on a banner.

#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

namespace quillet::testing {

class TestNotificationServer {
public:
  struct Notification {
    uint32_t id = 0;
    std::string applicationName, summary, body;
    std::vector<std::string> actions;           // key, label, key, label...
    std::map<std::string, std::string> hints;   // each value printed in GVariant text form
  };
  // Connects to the bus at address and owns the name with these capabilities.
  TestNotificationServer(const std::string& address, std::vector<std::string> capabilities);
  TestNotificationServer(const TestNotificationServer&) = delete;
  TestNotificationServer& operator=(const TestNotificationServer&) = delete;
  ~TestNotificationServer();

  // Whether the name is owned (turn the main loop until it is).
  bool owned() const { return owned_; }
  std::vector<Notification> notifications;
  std::vector<uint32_t> closed;

  // The user clicked the action with this key.
  void invokeAction(uint32_t id, const std::string& key);
  // The banner went away (reason 2: dismissed by the user).
  void closeByUser(uint32_t id);

private:
  void emit(const char* member, GVariant* parameters);
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                           const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  GDBusConnection* connection_ = nullptr;
  std::vector<std::string> capabilities_;
  guint registration_ = 0, ownership_ = 0;
  bool owned_ = false;
  uint32_t nextId_ = 1;
};

}  // namespace quillet::testing
