#include "tests/support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/base/text.h"

namespace e2e {

namespace {

constexpr int kPollMs = 100;

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(int fd, const std::string& text) { return SendAll(fd, text.data(), text.size()); }

// A tunnel passes each piece on at once; Nagle's algorithm would hold small ones back.
void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  NoDelay(fd);
  return fd;
}

}  // namespace

ConnectProxy::ConnectProxy(int default_port) : ConnectProxy(default_port, Options{}) {}

ConnectProxy::ConnectProxy(int default_port, Options options)
    : options_(options), default_port_(default_port) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("proxy: socket failed");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listen_fd_);
    throw std::runtime_error("proxy: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  deadline_ = std::chrono::steady_clock::now() + options_.lifetime;
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy() { Stop(); }

void ConnectProxy::Stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

void ConnectProxy::Route(const std::string& host, int port) {
  std::lock_guard lock(mutex_);
  routes_[platform::text::AsciiLowered(host)] = port;
}

std::string ConnectProxy::Address() const { return "127.0.0.1:" + std::to_string(port_); }
std::string ConnectProxy::Url() const { return "http://" + Address(); }

int ConnectProxy::Count(const std::string& authority) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(authority);
  return it == counts_.end() ? 0 : it->second;
}

int ConnectProxy::Count() const {
  std::lock_guard lock(mutex_);
  int total = 0;
  for (const auto& [authority, n] : counts_) total += n;
  return total;
}

void ConnectProxy::acceptLoop() {
  while (!stopping_ && std::chrono::steady_clock::now() < deadline_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    NoDelay(client);
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { serve(client); });
  }
  stopping_ = true;
}

int ConnectProxy::targetPort(const std::string& authority) {
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos || authority.substr(colon + 1) != "443") return -1;
  std::string host = platform::text::AsciiLowered(authority.substr(0, colon));
  std::lock_guard lock(mutex_);
  ++counts_[authority];
  auto it = routes_.find(host);
  return it == routes_.end() ? default_port_ : it->second;
}

void ConnectProxy::serve(int client) {
  // The request head: "CONNECT host:port HTTP/1.1", headers, an empty line.
  std::string head;
  char buffer[64 * 1024];
  const auto head_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (stopping_ || head.size() > 16 * 1024 || std::chrono::steady_clock::now() > head_deadline) {
      close(client);
      return;
    }
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) {
      close(client);
      return;
    }
    head.append(buffer, static_cast<size_t>(n));
  }
  size_t end = head.find("\r\n\r\n") + 4;
  std::string early = head.substr(end);  // Bytes the client sent after the head.
  std::string line = head.substr(0, head.find("\r\n"));
  if (line.rfind("CONNECT ", 0) != 0) {
    SendAll(client,
            "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    close(client);
    return;
  }
  std::string authority = line.substr(8, line.find(' ', 8) - 8);
  int port = targetPort(authority);
  int target = port > 0 ? ConnectLoopback(port) : -1;
  if (target < 0) {
    SendAll(client, port > 0 ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                             : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    close(client);
    return;
  }
  if (!SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") ||
      (!early.empty() && !SendAll(target, early))) {
    close(client);
    close(target);
    return;
  }

  // Relays both ways; an end of stream on one side is passed on as a half close.
  bool client_open = true, target_open = true;
  while (!stopping_ && (client_open || target_open)) {
    pollfd p[2] = {{client, static_cast<short>(client_open ? POLLIN : 0), 0},
                   {target, static_cast<short>(target_open ? POLLIN : 0), 0}};
    if (poll(p, 2, kPollMs) <= 0) continue;
    bool failed = false;
    for (int i = 0; i < 2 && !failed; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int from = i == 0 ? client : target;
      int to = i == 0 ? target : client;
      ssize_t n = recv(from, buffer, sizeof buffer, 0);
      if (n > 0) {
        failed = !SendAll(to, buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        shutdown(to, SHUT_WR);
        (i == 0 ? client_open : target_open) = false;
      } else {
        failed = true;
      }
    }
    if (failed) break;
  }
  close(client);
  close(target);
}

}  // namespace e2e
