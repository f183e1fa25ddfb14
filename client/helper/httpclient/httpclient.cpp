#include "client/helper/httpclient/httpclient.h"

#include <algorithm>

#include "bootstrap/config.h"
#include "client/helper/systemproxy/selection.h"

namespace httpclient {

namespace {

using std::chrono::milliseconds;

// Setting up a connection (name, TCP, proxy tunnel, TLS), silence (no response yet, or no byte
// of the body), the whole of a HEAD, and the rate floor of a GET's body, which ends one that
// crawls without ending one that is merely long: a slow link must still bring a large client.
// A request that runs into a limit before its response gets no response; a body that does is a
// failed body.
constexpr milliseconds kConnectTimeout{30000};
const milliseconds kStallTimeout{config::kHttpStallTimeoutMs};
const milliseconds kTotalTimeout{config::kHttpTotalTimeoutMs};
const milliseconds kRateWindow{config::kHttpRateWindowMs};

// The proxy variables, read once, at the first request: the start-up hook has set them by then.
const systemproxy::ProxyEnvironment& proxyEnvironment() {
  static const systemproxy::ProxyEnvironment environment = systemproxy::ReadProxyEnvironment();
  return environment;
}

Expected<platform::http::Request> newRequest(const std::string& method, const std::string& url) {
  auto proxy = systemproxy::ProxyForUrl(proxyEnvironment(), url);
  if (!proxy) return Fail(proxy.error());
  platform::http::Request request;
  request.method = method;
  request.url = url;
  request.proxy = *proxy;
  request.max_redirects = 10;
  request.connect_timeout = std::min(kConnectTimeout, kTotalTimeout);
  request.stall_timeout = std::min(kStallTimeout, kTotalTimeout);
  request.total_timeout = kTotalTimeout;
  request.max_body_size = config::kMaxDownloadBytes;
  return request;
}

}  // namespace

Expected<platform::http::Response> Head(const std::string& url) {
  auto request = newRequest("HEAD", url);
  if (!request) return Fail(request.error());
  return platform::http::Fetch(*request);
}

Expected<platform::http::Response> Get(const std::string& url,
                                       const platform::http::OnResponse& on_response,
                                       std::optional<std::uint64_t> body_size) {
  auto request = newRequest("GET", url);
  if (!request) return Fail(request.error());
  request->body_size = body_size;
  // The time to the headers is bounded by the silence; the body by the silence and the floor.
  request->total_timeout = milliseconds(0);
  request->min_rate = config::kHttpMinRate;
  request->rate_window = kRateWindow;
  return platform::http::Fetch(*request, on_response);
}

Expected<platform::http::Response> Post(const std::string& url, const std::string& content_type,
                                        std::string body, milliseconds total_timeout) {
  auto request = newRequest("POST", url);
  if (!request) return Fail(request.error());
  request->headers.emplace_back("Content-Type", content_type);
  request->body = std::move(body);
  request->total_timeout = total_timeout;
  request->connect_timeout = std::min(request->connect_timeout, total_timeout);
  request->stall_timeout = std::min(request->stall_timeout, total_timeout);
  return platform::http::Fetch(*request);
}

}  // namespace httpclient
