// An HTTPS server on loopback for fake endpoints (cpp-httplib underneath).
//
// It listens on 127.0.0.1 with a port of its own and presents a certificate of a test CA
// (SuiteServerCert() unless told otherwise), so clients reach it either as https://localhost:PORT
// directly or, for the real host names, through ConnectProxy (connect_proxy.h).
// It stops when destroyed, and by itself once its lifetime has passed, so that a test that hangs
// never leaves a server behind. Handlers run on the server's own threads.
//
// Example:
//   e2e::HttpsServer server;
//   server.Handle([](const httplib::Request& req, httplib::Response& res) {
//     res.status = 200;
//     res.set_content("hello", "text/plain");
//   });
//   server.Start();
//   ... https://localhost:<server.port()>/anything ...
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/support/test_ca.h"

namespace e2e {

class HttpsServer {
 public:
  // Sees every request (GET, HEAD, POST, PUT, DELETE, OPTIONS), whatever its path. The path is
  // always the origin form (/path), also when the client sent the absolute form; `target` is as
  // sent.
  using Handler = std::function<void(const httplib::Request& request, httplib::Response& response)>;

  struct Options {
    const ServerCert* cert = nullptr;    // Default: SuiteServerCert().
    std::chrono::seconds lifetime{900};  // Stops by itself after this long.
    size_t threads = 24;                 // Requests served at once.
  };

  HttpsServer();
  explicit HttpsServer(Options options);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Sets the handler; call before Start.
  void Handle(Handler handler);
  // Binds a free port on 127.0.0.1 and starts serving. Throws when it cannot.
  void Start();
  // Stops serving and waits for the server's threads. Handlers that wait should use
  // SleepUnlessStopped so that this returns promptly.
  void Stop();

  int port() const { return port_; }
  // Waits up to `duration`; returns false at once when the server is stopping.
  bool SleepUnlessStopped(std::chrono::milliseconds duration);

 private:
  Options options_;
  httplib::SSLServer server_;
  Handler handler_;
  int port_ = 0;
  std::thread listener_;  // Runs the accept loop.
  std::thread watchdog_;  // Stops the server after its lifetime.
  std::mutex mutex_;
  std::condition_variable stopped_cv_;  // Wakes sleeping handlers and the watchdog.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listening_done_{false};  // Set when the accept loop has returned.
};

}  // namespace e2e
