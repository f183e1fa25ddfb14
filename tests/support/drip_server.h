// A TLS server on loopback that never finishes an answer: after reading a request it sends a
// status line and then its headers a byte at a time, for ever (kDripHeaders), or it accepts the
// connection and says nothing, not even its part of the TLS handshake (kSilent). Limits that
// apply to each read never end the first; some back ends apply none to the second. With
// kNegativeChunk it answers a GET with a chunked body whose first size line is "-1", and closes.
//
// It presents SuiteServerCert(), so reach it as https://localhost:PORT or, under a real host
// name, through a ConnectProxy routed to port(). It stops when destroyed, and by itself after its
// lifetime. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class DripServer {
 public:
  enum class Mode { kDripHeaders, kSilent, kNegativeChunk };
  struct Options {
    Mode mode = Mode::kDripHeaders;
    std::chrono::milliseconds every{200};  // One byte of header this often.
    std::chrono::seconds lifetime{300};
    // kNegativeChunk: a HEAD is answered whole with this length and digest (X-Goog-Meta-Hash-
    // Sha256), so that a launch goes on to its GET.
    std::uint64_t head_length = 0;
    std::string head_digest;
  };

  DripServer();
  explicit DripServer(Options options);
  ~DripServer();
  DripServer(const DripServer&) = delete;
  DripServer& operator=(const DripServer&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int Count() const { return accepted_; }
  void Stop();

 private:
  void acceptLoop();
  void serve(int client);
  bool sleepUnlessStopped(std::chrono::milliseconds duration);

  Options options_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
  std::chrono::steady_clock::time_point end_;
};

}  // namespace e2e
