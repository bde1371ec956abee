/*
 * Serves connections one at a time on a background thread: serve() accepts, reads a whole request,
 * answers it and records it, then closes the connection unless it is a NOTIFY. Those stay in
 * notifies_ with their callback context, so that sendCallback() can write to them later from the
 * test's thread. mutex_ guards requests_ and notifies_, which both threads touch. The destructor
 * has to end the thread before it closes the sockets.
 */
#include "support/TestGrowlListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillet::testing {

namespace {

// Binds to port 0 of the zeroed address, which lets the kernel pick a free port, and reads the
// choice back with getsockname. Returns -1 and leaves port alone when binding or listening fails.
int listenOnLoopback(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Reads one request: its first block and, for REGISTER, one block per notification.
std::string readRequest(int fd) {
  std::string text;
  char buffer[4096];
  auto blocks = [&] {
    size_t count = 0;
    for (size_t at = text.find("\r\n\r\n"); at != std::string::npos; at = text.find("\r\n\r\n", at + 4)) ++count;
    return count;
  };
  for (;;) {
    const size_t have = blocks();
    if (have >= 1) {
      // A REGISTER announcing 2 notifications needs 3 finished blocks; the leading "0" turns a
      // missing count into 0.
      const size_t want = text.starts_with("GNTP/1.0 REGISTER")
                              ? 1 + size_t(std::stoul("0" + gntpHeader(text, "Notifications-Count")))
                              : 1;
      if (have >= want) return text;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, size_t(n));
  }
}

}  // namespace

std::string gntpHeader(const std::string& request, const std::string& name) {
  // The leading line break ties the match to the start of a line, so looking for "Count" does not
  // find "Notifications-Count".
  const std::string key = "\r\n" + name + ": ";
  const size_t at = request.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return request.substr(start, request.find("\r\n", start) - start);
}

TestGrowlListener::TestGrowlListener() {
  listening_ = listenOnLoopback(port_);
  if (listening_ >= 0) thread_ = std::thread([this] { serve(); });
}

TestGrowlListener::~TestGrowlListener() {
  // Wakes the thread blocked in accept4, which then fails and ends serve(). The descriptor is
  // closed only after the join, so the thread cannot accept on a reused number.
  if (listening_ >= 0) shutdown(listening_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listening_ >= 0) close(listening_);
  for (auto& [fd, context] : notifies_) close(fd);
}

void TestGrowlListener::serve() {
  for (;;) {
    const int fd = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const std::string request = readRequest(fd);
    // For "GNTP/1.0 NOTIFY NONE" the next space is at 15, so 15 - 9 = 6 characters from 9 give
    // NOTIFY.
    const std::string answer = "GNTP/1.0 -OK NONE\r\nResponse-Action: " +
                               request.substr(9, request.find(' ', 9) - 9) + "\r\n\r\n";
    write(fd, answer.data(), answer.size());
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (request.starts_with("GNTP/1.0 NOTIFY"))
      notifies_.emplace_back(fd, gntpHeader(request, "Notification-Callback-Context"));
    else
      close(fd);
  }
}

std::vector<std::string> TestGrowlListener::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestGrowlListener::sendCallback(size_t notify, const std::string& result) {
  std::lock_guard lock(mutex_);
  if (notify >= notifies_.size()) return false;
  const auto& [fd, context] = notifies_[notify];
  const std::string callback = "GNTP/1.0 -CALLBACK NONE\r\nResponse-Action: NOTIFY\r\nNotification-Callback-Result: " +
                               result + "\r\nNotification-Callback-Context: " + context +
                               "\r\nNotification-Callback-Context-Type: string\r\n\r\n";
  return write(fd, callback.data(), callback.size()) == ssize_t(callback.size());
}

uint16_t TestGrowlListener::unusedPort() {
  uint16_t port = 0;
  const int fd = listenOnLoopback(port);
  close(fd);
  return port;
}

}  // namespace quillet::testing
