/*
 * Accepts connections on one thread and serves each on a thread of its own, which reads the
 * request head, asks answer_ for a response and closes the socket. answer_ can therefore run on
 * several threads at once. The destructor first ends the accepting thread, then wakes and joins
 * the serving ones.
 */
#include "support/LocalHttpServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillet::testing {

LocalHttpServer::LocalHttpServer(std::function<std::optional<std::string>(const std::string& path)> answer)
    : answer_(std::move(answer)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  // The zeroed address asks for port 0, so the kernel picks a free one, which getsockname reports.
  port_ = ntohs(address.sin_port);
  ::listen(fd_, 16);
  acceptor_ = std::thread([this] { accept(); });
}

LocalHttpServer::~LocalHttpServer() {
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  // After this join no thread can be added to servers_, so the loops below see the full list.
  acceptor_.join();
  ::close(fd_);
  // Connections still open end now: their threads stop reading.
  {
    // The lock is released before the joins, since each serving thread needs it to finish.
    std::lock_guard lock(mutex_);
    for (int client : clients_) ::shutdown(client, SHUT_RDWR);
  }
  for (auto& server : servers_) server.join();
}

void LocalHttpServer::accept() {
  while (!stopping_) {
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    std::lock_guard lock(mutex_);
    clients_.push_back(client);
    servers_.emplace_back([this, client] { serve(client); });
  }
}

void LocalHttpServer::serve(int client) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, size_t(n));
  }
  // Without a space, npos + 1 wraps to 0 and the path stays empty. "GET /a HTTP/1.1" gives start 4
  // and a length of 6 - 4 = 2, so "/a".
  const size_t start = request.find(' ') + 1;
  const std::string path = start == 0 ? std::string() : request.substr(start, request.find(' ', start) - start);
  if (auto response = path.empty() ? std::nullopt : answer_(path)) {
    ::send(client, response->data(), response->size(), MSG_NOSIGNAL);
  } else {
    while (::read(client, buffer, sizeof buffer) > 0) {
    }
  }
  // Closed here only once the destructor can no longer shut it down.
  std::lock_guard lock(mutex_);
  std::erase(clients_, client);
  ::close(client);
}

}  // namespace quillet::testing
