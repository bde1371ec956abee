#pragma once
// A session bus of the test's own: a dbus-daemon on a socket in a temporary folder, which a test
// can stop and start again at the same address.

#include <sys/types.h>

#include <string>

namespace quillet::testing {

class PrivateSessionBus {
public:
  // Who may connect: the test's own user, as on a desktop, or any user, as on a bus shared by
  // several (for tests of what another user may do; connecting as another needs root).
  enum class Users { Own, Any };

  // Starts the daemon when it is installed.
  explicit PrivateSessionBus(Users users = Users::Own);
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  ~PrivateSessionBus();

  static bool daemonInstalled();
  bool running() const { return pid_ > 0; }
  // The address without the daemon's guid, so that it stays valid across restarts.
  const std::string& address() const { return address_; }

  // Kills the daemon, as when the desktop session's bus goes away.
  void stop();
  // Starts it again at the same address; false when it did not come up.
  bool start();

private:
  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace quillet::testing
