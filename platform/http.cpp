// The parts of HTTPS requests that are the same on both platforms.
#include "platform/http.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/text.h"

namespace platform::http {

namespace {

bool SameName(std::string_view a, std::string_view b) { return text::EqualFoldAscii(a, b); }

std::string Millis(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

}  // namespace

Error StallError(std::chrono::milliseconds limit, bool got_response) {
  return Error{(got_response ? "no data moved for " : "no response within ") + Millis(limit),
               detail::kTimeoutCode};
}

Error DeadlineError(std::chrono::milliseconds limit) {
  return Error{"the request took longer than " + Millis(limit), detail::kTimeoutCode};
}

Error ProxyRefusedError(const std::string& authority, int status) {
  return Error{"the proxy refused the tunnel to " + authority + " with status " +
               std::to_string(status)};
}

bool TimedOut(const Error& error) { return error.system_code == detail::kTimeoutCode; }

BodyCounter::BodyCounter(const Request& request, const Response& response)
    : limit_(request.max_body_size) {
  // Answers to a HEAD, 1xx, 204 and 304 have no body, whatever length they name.
  if (response.method == "HEAD" || response.status < 200 || response.status == 204 ||
      response.status == 304)
    return;
  // The length known beforehand is the length of the object itself: of a 2xx answer.
  if (response.status < 300) expected_ = request.body_size;
  // A Content-Length that is not one plain number is left to the back end.
  if (!expected_) expected_ = response.ContentLength();
  if (expected_) limit_ = std::min(limit_, *expected_);
}

Status BodyCounter::Add(size_t size, size_t* keep) {
  *keep = size;
  if (size > limit_ - received_) {
    *keep = static_cast<size_t>(limit_ - received_);
    received_ = limit_;
    return Fail("the body is longer than " + std::to_string(limit_) + " bytes");
  }
  received_ += size;
  return {};
}

Status BodyCounter::Finish() const {
  if (expected_ && received_ < *expected_) {
    return Fail("the connection ended after " + std::to_string(received_) + " of " +
                std::to_string(*expected_) + " bytes");
  }
  return {};
}

size_t Response::HeaderCount(std::string_view name) const {
  size_t n = 0;
  for (const auto& [key, value] : headers)
    if (SameName(key, name)) ++n;
  return n;
}

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (SameName(key, name)) return value;
  return std::nullopt;
}

std::optional<std::uint64_t> Response::ContentLength() const {
  std::optional<std::string> length = Header("Content-Length");
  if (!length || length->empty() || length->size() > 19 ||
      length->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::strtoull(length->c_str(), nullptr, 10);
}

}  // namespace platform::http
