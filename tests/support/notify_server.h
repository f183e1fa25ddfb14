// A fake of the error-reporting service's notification endpoint, over HTTPS on loopback.
//
// It records every request it gets (method, path, content type, body) and answers it as told:
// 200 with a short text, another status, or not at all for a while (a stalled service). It can
// also hold its answers back until the test releases them, and take a snapshot of something the
// test names (a log file, say) at the moment each report arrives, before it answers.
// Thread-safe: tests configure it while the program under test runs. It stops when destroyed,
// and by itself after its server's lifetime; held and stalled answers end by then too.
//
// Reach it as LocalUrl() directly, or as the build's endpoint (config::kBugsnagEndpoint)
// through a ConnectProxy that routes the endpoint's host to port().
//
// Example:
//   e2e::FakeNotify notify;
//   e2e::ConnectProxy proxy(notify.port());
//   e2e::ProxyRoute route(proxy);
//   ... run the reporting build ...
//   ASSERT_TRUE(notify.WaitForReports(1, std::chrono::seconds(30)));
//   EXPECT_EQ(notify.Reports()[0].json["events"][0]["severity"], "warning");
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/https_server.h"

namespace e2e {

class FakeNotify {
 public:
  enum class Answer {
    kOk,      // 200 "OK".
    kStatus,  // The status set with SetStatus, with a short text.
    kStall,   // Nothing for `stall_for`, then 200.
  };

  struct Report {
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
    nlohmann::json json;   // The body parsed; null when it is no JSON.
    std::string snapshot;  // What the snapshot function gave when the report arrived.
  };

  FakeNotify();
  ~FakeNotify();
  FakeNotify(const FakeNotify&) = delete;
  FakeNotify& operator=(const FakeNotify&) = delete;

  int port() const { return server_.port(); }
  std::string LocalUrl() const;

  void SetAnswer(Answer answer, int status = 500,
                 std::chrono::milliseconds stall_for = std::chrono::seconds(60));
  // Called on the server's thread when a report arrives, before it is answered.
  void SetSnapshot(std::function<std::string()> snapshot);
  // Holds every answer back, after the report is recorded, until Release (or 60 seconds).
  void Hold();
  void Release();

  std::vector<Report> Reports() const;
  // Waits until at least n reports have arrived; false when the time ran out first.
  bool WaitForReports(size_t n, std::chrono::milliseconds timeout) const;

 private:
  void serve(const httplib::Request& request, httplib::Response& response);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // A report arrived, or a hold ended.
  Answer answer_ = Answer::kOk;
  int status_ = 500;
  std::chrono::milliseconds stall_for_{60000};
  std::function<std::string()> snapshot_;
  bool hold_ = false;
  bool closing_ = false;
  std::vector<Report> reports_;
  HttpsServer server_;  // Last: stops, and waits for the handlers, before the rest goes.
};

}  // namespace e2e
