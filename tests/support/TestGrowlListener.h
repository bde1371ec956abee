#pragma once
// A Growl-compatible listener of the test's own on a free port of localhost: it answers every
// GNTP request with -OK, records them, and keeps NOTIFY connections open so that the test can
// send the click callback a user's click would.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::testing {

class TestGrowlListener {
public:
  TestGrowlListener();
  TestGrowlListener(const TestGrowlListener&) = delete;
  TestGrowlListener& operator=(const TestGrowlListener&) = delete;
  ~TestGrowlListener();

  uint16_t port() const { return port_; }
  // Every request so far, whole, in arrival order.
  std::vector<std::string> requests();
  // Sends the callback of the n-th NOTIFY (from 0) with this result ("CLICKED", "CLOSED").
  bool sendCallback(size_t notify, const std::string& result);
  // A port of localhost on which nothing listens.
  static uint16_t unusedPort();

private:
  void serve();

  int listening_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::pair<int, std::string>> notifies_;  // the open connection and the callback context
  std::thread thread_;
};

// The value of a header of a GNTP request, or "" when absent.
std::string gntpHeader(const std::string& request, const std::string& name);

}  // namespace quillet::testing
