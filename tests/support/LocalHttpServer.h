#pragma once
// A web site on a free port of the loopback interface, answering in a thread of its own.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillet::testing {

// Answers each connection with the whole response (status line, headers and body) for its
// request path, then closes it; a path without an answer gets no response at all until the
// client gives up. Connections are served side by side: a browser opens several at once, some
// of them before it has anything to ask.
class LocalHttpServer {
public:
  explicit LocalHttpServer(std::function<std::optional<std::string>(const std::string& path)> answer);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
  void accept();
  void serve(int client);

  std::function<std::optional<std::string>(const std::string&)> answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards clients_ and servers_
  std::vector<int> clients_;
  std::vector<std::thread> servers_;
  std::thread acceptor_;
};

}  // namespace quillet::testing
