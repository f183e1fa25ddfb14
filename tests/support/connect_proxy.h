// An HTTP proxy on loopback that serves CONNECT tunnels only: the way an HTTPS client reaches
// a host through a proxy. It lets the program under test, unchanged, request the real host
// names (storage.googleapis.com, notify.bugsnag.com) and reach the loopback fake servers: every
// CONNECT to <host>:443 is tunnelled to 127.0.0.1:<port routed for that host>, or to the default
// port. The TLS session runs end to end inside the tunnel, so the client checks the fake
// server's certificate for the name it asked for.
//
// A CONNECT to any other port, and any request that is not a CONNECT, is refused (403/405).
// Tunnels are counted by the authority the client asked for. The proxy stops when destroyed,
// and by itself after its lifetime. Thread-safe.
//
// Example:
//   e2e::FakeStorage storage;
//   e2e::ConnectProxy proxy(storage.port());
//   // https_proxy=proxy.Url() (Linux), or the Internet settings under Wine: see network.h.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class ConnectProxy {
 public:
  struct Options {
    std::chrono::seconds lifetime{900};  // Stops by itself after this long.
  };

  // Tunnels CONNECTs for any host's port 443 to 127.0.0.1:default_port.
  explicit ConnectProxy(int default_port);
  ConnectProxy(int default_port, Options options);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // Tunnels CONNECTs for this host name (compared without regard to case) to 127.0.0.1:port.
  void Route(const std::string& host, int port);

  int port() const { return port_; }
  // "127.0.0.1:PORT", the form of the Windows Internet settings.
  std::string Address() const;
  // "http://127.0.0.1:PORT", the form of https_proxy.
  std::string Url() const;

  // Tunnels asked for with this authority ("host:port" as sent), and in total.
  int Count(const std::string& authority) const;
  int Count() const;

  void Stop();

 private:
  void acceptLoop();
  void serve(int client);
  int targetPort(const std::string& authority);

  Options options_;
  int listen_fd_ = -1;
  int port_ = 0;
  int default_port_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;  // One per accepted client, joined on Stop.
  std::map<std::string, int> routes_;     // Lower-case host -> port.
  std::map<std::string, int> counts_;     // Authority -> tunnels.
};

}  // namespace e2e
