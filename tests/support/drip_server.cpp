#include "tests/support/drip_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "tests/support/test_ca.h"

namespace e2e {

DripServer::DripServer() : DripServer(Options{}) {}

DripServer::DripServer(Options options)
    : options_(options), end_(std::chrono::steady_clock::now() + options.lifetime) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("DripServer: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(listener_);
    throw std::runtime_error("DripServer: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

DripServer::~DripServer() { Stop(); }

void DripServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& connection : connections_)
    if (connection.joinable()) connection.join();
  connections_.clear();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

bool DripServer::sleepUnlessStopped(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  auto until = std::min(std::chrono::steady_clock::now() + duration, end_);
  stopped_.wait_until(lock, until, [this] { return stopping_.load(); });
  return !stopping_ && std::chrono::steady_clock::now() < end_;
}

void DripServer::acceptLoop() {
  while (!stopping_ && std::chrono::steady_clock::now() < end_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++accepted_;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void DripServer::serve(int client) {
  struct Cleanup {
    int fd;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    ~Cleanup() {
      if (ssl != nullptr) SSL_free(ssl);
      if (ctx != nullptr) SSL_CTX_free(ctx);
      close(fd);
    }
  } c{client};
  if (options_.mode == Mode::kSilent) {
    while (sleepUnlessStopped(std::chrono::milliseconds(100))) {
    }
    return;
  }
  int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval timeout{10, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  c.ctx = SSL_CTX_new(TLS_server_method());
  if (c.ctx == nullptr ||
      SSL_CTX_use_certificate_file(c.ctx, SuiteServerCert().cert_file.c_str(), SSL_FILETYPE_PEM) !=
          1 ||
      SSL_CTX_use_PrivateKey_file(c.ctx, SuiteServerCert().key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    return;
  c.ssl = SSL_new(c.ctx);
  SSL_set_fd(c.ssl, client);
  if (SSL_accept(c.ssl) != 1) return;
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    int got = SSL_read(c.ssl, buffer, sizeof buffer);
    if (got <= 0) return;
    request.append(buffer, static_cast<size_t>(got));
  }
  if (options_.mode == Mode::kNegativeChunk && request.rfind("HEAD ", 0) == 0) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(options_.head_length) +
        "\r\nX-Goog-Meta-Hash-Sha256: " + options_.head_digest + "\r\nConnection: close\r\n\r\n";
    (void)SSL_write(c.ssl, reply.data(), static_cast<int>(reply.size()));
    SSL_shutdown(c.ssl);
    return;
  }
  if (options_.mode == Mode::kNegativeChunk) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n-1\r\n" +
        std::string(256 * 1024, 'x');
    (void)SSL_write(c.ssl, reply.data(), static_cast<int>(reply.size()));
    SSL_shutdown(c.ssl);
    return;
  }
  const std::string status = "HTTP/1.1 200 OK\r\nX-Drip: ";
  if (SSL_write(c.ssl, status.data(), static_cast<int>(status.size())) <= 0) return;
  while (sleepUnlessStopped(options_.every)) {
    if (SSL_write(c.ssl, "d", 1) <= 0) return;
  }
}

}  // namespace e2e
