#include "tests/support/notify_server.h"

namespace e2e {

FakeNotify::FakeNotify() {
  server_.Handle([this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  });
  server_.Start();
}

FakeNotify::~FakeNotify() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  server_.Stop();
}

std::string FakeNotify::LocalUrl() const {
  return "https://localhost:" + std::to_string(port()) + "/";
}

void FakeNotify::SetAnswer(Answer answer, int status, std::chrono::milliseconds stall_for) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
  status_ = status;
  stall_for_ = stall_for;
}

void FakeNotify::SetSnapshot(std::function<std::string()> snapshot) {
  std::lock_guard lock(mutex_);
  snapshot_ = std::move(snapshot);
}

void FakeNotify::Hold() {
  std::lock_guard lock(mutex_);
  hold_ = true;
}

void FakeNotify::Release() {
  {
    std::lock_guard lock(mutex_);
    hold_ = false;
  }
  changed_.notify_all();
}

std::vector<FakeNotify::Report> FakeNotify::Reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

bool FakeNotify::WaitForReports(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return reports_.size() >= n; });
}

void FakeNotify::serve(const httplib::Request& request, httplib::Response& response) {
  Report report;
  report.method = request.method;
  report.path = request.path;
  report.content_type = request.get_header_value("Content-Type");
  report.body = request.body;
  report.json = nlohmann::json::parse(request.body, nullptr, false);
  if (report.json.is_discarded()) report.json = nullptr;

  std::unique_lock lock(mutex_);
  if (snapshot_) report.snapshot = snapshot_();
  reports_.push_back(std::move(report));
  changed_.notify_all();
  changed_.wait_for(lock, std::chrono::seconds(60), [this] { return !hold_ || closing_; });
  Answer answer = answer_;
  int status = status_;
  auto stall_for = stall_for_;
  lock.unlock();

  if (answer == Answer::kStall) server_.SleepUnlessStopped(stall_for);
  if (answer == Answer::kStatus) {
    response.status = status;
    response.set_content("Internal error", "text/plain");
    return;
  }
  response.status = 200;
  response.set_content("OK", "text/plain");
}

}  // namespace e2e
