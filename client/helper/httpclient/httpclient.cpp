#include "client/helper/httpclient/httpclient.h"

#include <algorithm>

#include "client/helper/systemproxy/selection.h"

namespace httpclient {

namespace {

using std::chrono::milliseconds;

// Setting up a connection (name, TCP, proxy tunnel, TLS) and silence in the middle of a
// transfer. A request that runs into either gets no response; a body that stalls is a failed
// body. Neither bounds a slow but moving download: the client binary may be large.
constexpr milliseconds kConnectTimeout{30000};
constexpr milliseconds kStallTimeout{60000};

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
  request.connect_timeout = kConnectTimeout;
  request.stall_timeout = kStallTimeout;
  return request;
}

}  // namespace

Expected<platform::http::Response> Head(const std::string& url) {
  auto request = newRequest("HEAD", url);
  if (!request) return Fail(request.error());
  return platform::http::Fetch(*request);
}

Expected<platform::http::Response> Get(const std::string& url,
                                       const platform::http::OnResponse& on_response) {
  auto request = newRequest("GET", url);
  if (!request) return Fail(request.error());
  return platform::http::Fetch(*request, on_response);
}

Expected<platform::http::Response> Post(const std::string& url, const std::string& content_type,
                                        std::string body, milliseconds total_timeout) {
  auto request = newRequest("POST", url);
  if (!request) return Fail(request.error());
  request->headers.emplace_back("Content-Type", content_type);
  request->body = std::move(body);
  request->total_timeout = total_timeout;
  if (total_timeout.count() > 0) {
    request->connect_timeout = std::min(request->connect_timeout, total_timeout);
    request->stall_timeout = std::min(request->stall_timeout, total_timeout);
  }
  return platform::http::Fetch(*request);
}

}  // namespace httpclient
