// Runs one platform::http::Fetch of the build under test and reports what came back, so that the
// HTTPS back ends can be tested against the fake servers: on Linux in this process (libcurl),
// under Wine through tests/wine_tools/fetch_probe.exe (WinHTTP), which prints the outcome in the
// text form below.
//
// The text form, one item a line:
//   error <text>                 no response
//   status <n>                   a response; then:
//   url <final url>
//   header <name>: <value>       every header, in order
//   body <bytes> <sha256>        what reached the sink
//   body_error <text>            when the body failed
//   next <proxy>: <text>         a proxy of the route given up, before the next was tried
//
// This header is used by the Windows tool too, so it needs nothing but the platform layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/http.h"
#include "platform/sys/crypto.h"

namespace e2e {

struct FetchProbe {
  std::string method = "GET";
  std::string url;
  std::string proxy;
  // Proxies tried after `proxy`, in order, when the one before cannot be reached ("" for a
  // direct connection): platform::http::FetchAlong.
  std::vector<std::string> next_proxies;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int max_redirects = 10;
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds stall_timeout{60000};
  std::chrono::milliseconds total_timeout{0};
  std::optional<std::uint64_t> body_size;
  std::uint64_t max_body_size = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t min_rate = 0;
  std::chrono::milliseconds rate_window{0};
  // platform::http::StartPreparing first, as a launch does before its first request.
  bool prepared = false;
};

struct FetchOutcome {
  std::optional<std::string> error;  // Set when no response arrived.
  int status = 0;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  unsigned long long body_bytes = 0;
  std::string body_sha256;
  std::optional<std::string> body_error;
  std::vector<std::string> given_up;     // "<proxy>: <error>" of each proxy given up.
  std::chrono::milliseconds elapsed{0};  // Filled in by RunFetchProbe.

  size_t HeaderCount(const std::string& name) const {
    platform::http::Response r;
    r.headers = headers;
    return r.HeaderCount(name);
  }
};

// Performs the request in this process.
inline FetchOutcome FetchHere(const FetchProbe& probe) {
  if (probe.prepared) platform::http::StartPreparing();
  platform::http::Request request;
  request.method = probe.method;
  request.url = probe.url;
  request.proxy = probe.proxy;
  request.body = probe.body;
  request.headers = probe.headers;
  request.max_redirects = probe.max_redirects;
  request.connect_timeout = probe.connect_timeout;
  request.stall_timeout = probe.stall_timeout;
  request.total_timeout = probe.total_timeout;
  request.body_size = probe.body_size;
  request.max_body_size = probe.max_body_size;
  request.min_rate = probe.min_rate;
  request.rate_window = probe.rate_window;
  FetchOutcome out;
  platform::Digest digest(platform::Digest::Kind::kSha256);
  std::vector<std::string> route = {probe.proxy};
  route.insert(route.end(), probe.next_proxies.begin(), probe.next_proxies.end());
  auto response = platform::http::FetchAlong(
      route, request,
      [&](const platform::http::Response&) {
        return std::optional<platform::http::BodySink>(
            [&](const char* data, size_t size) -> Status {
              digest.Update(data, size);
              out.body_bytes += size;
              return {};
            });
      },
      [&](const std::string& proxy, const Error& error) {
        out.given_up.push_back(proxy + ": " + error.Text());
      });
  out.body_sha256 = digest.HexDigest();
  if (!response) {
    out.error = response.error().Text();
    return out;
  }
  out.status = response->status;
  out.url = response->url;
  out.headers = response->headers;
  if (response->body_error) out.body_error = response->body_error->Text();
  return out;
}

inline std::string FormatOutcome(const FetchOutcome& out) {
  std::ostringstream s;
  for (const std::string& given_up : out.given_up) s << "next " << given_up << "\n";
  if (out.error) {
    s << "error " << *out.error << "\n";
    return s.str();
  }
  s << "status " << out.status << "\n"
    << "url " << out.url << "\n";
  for (const auto& [name, value] : out.headers) s << "header " << name << ": " << value << "\n";
  s << "body " << out.body_bytes << " " << out.body_sha256 << "\n";
  if (out.body_error) s << "body_error " << *out.body_error << "\n";
  return s.str();
}

inline FetchOutcome ParseOutcome(const std::string& text) {
  FetchOutcome out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "error") {
      out.error = rest;
    } else if (key == "status") {
      out.status = std::stoi(rest);
    } else if (key == "url") {
      out.url = rest;
    } else if (key == "header") {
      size_t colon = rest.find(": ");
      out.headers.emplace_back(rest.substr(0, colon),
                               colon == std::string::npos ? "" : rest.substr(colon + 2));
    } else if (key == "body") {
      std::istringstream b(rest);
      b >> out.body_bytes >> out.body_sha256;
    } else if (key == "body_error") {
      out.body_error = rest;
    } else if (key == "next") {
      out.given_up.push_back(rest);
    }
  }
  return out;
}

// Runs the probe with the build under test: here (Linux), or fetch_probe.exe under Wine.
// Defined in fetch_probe.cpp (Linux suite only).
FetchOutcome RunFetchProbe(const FetchProbe& probe);

}  // namespace e2e
