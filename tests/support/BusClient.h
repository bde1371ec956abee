#pragma once
// A plain GDBus client of a test's private bus, for sending signals as other programs do.

#include <gio/gio.h>

#include <string>

namespace quillet::testing {

class BusClient {
public:
  explicit BusClient(const std::string& address);
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;
  ~BusClient();

  bool connected() const { return connection_ != nullptr; }
  GDBusConnection* connection() const { return connection_; }
  // Emits a broadcast signal (body is sunk) and waits until it has left.
  void emit(const char* path, const char* interface, const char* member, GVariant* body);
  // Quillet's own notification: Posted(name, object, userInfo).
  void post(const std::string& name, const std::string& object, GVariant* userInfo = nullptr);

private:
  GDBusConnection* connection_ = nullptr;
};

}  // namespace quillet::testing
