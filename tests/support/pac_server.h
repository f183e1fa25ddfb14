// A proxy configuration script (PAC file) served over plain HTTP on loopback, as an
// organisation's web server serves one: GET /proxy.pac answers the script set, any other path
// 404. Counts the script's downloads. Stops when destroyed, and by itself after its lifetime.
// Thread-safe.
//
// Example:
//   e2e::PacServer pac("function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:3128\"; }");
//   // AutoConfigURL = pac.Url() in the Internet settings (Wine): see network.h.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace e2e {

class PacServer {
 public:
  explicit PacServer(std::string script, std::chrono::seconds lifetime = std::chrono::seconds(900));
  ~PacServer();
  PacServer(const PacServer&) = delete;
  PacServer& operator=(const PacServer&) = delete;

  // "http://127.0.0.1:PORT/proxy.pac".
  std::string Url() const;
  // Downloads of the script so far.
  int Count() const { return count_; }

  // A script that answers `answer` (a PAC result, "PROXY h:p; DIRECT") for every URL.
  static std::string Answering(const std::string& answer);

 private:
  std::string script_;
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> count_{0};
  std::mutex mutex_;
  std::thread listener_;
  std::thread watchdog_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listening_done_{false};
};

}  // namespace e2e
