#include "client/helper/httpclient/httpclient.h"

#include <algorithm>
#include <optional>

#include "bootstrap/config.h"
#include "client/helper/log/log.h"
#include "client/helper/systemproxy/route.h"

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

Expected<platform::http::Request> newRequest(const std::string& method, const std::string& url) {
  platform::http::Request request;
  request.method = method;
  request.url = url;
  request.max_redirects = 10;
  request.connect_timeout = std::min(kConnectTimeout, kTotalTimeout);
  request.stall_timeout = std::min(kStallTimeout, kTotalTimeout);
  request.total_timeout = kTotalTimeout;
  request.max_body_size = config::kMaxDownloadBytes;
  return request;
}

// A proxy as log lines name it: "host:port", or "direct".
std::string shownProxy(const std::string& proxy) {
  if (proxy.empty()) return "direct";
  const size_t scheme = proxy.find("://");
  return scheme == std::string::npos ? proxy : proxy.substr(scheme + 3);
}

// Sends the request along the route of each of its URLs (systemproxy/route.h), its own and then
// each redirect's: the proxies in their order, the next tried when one cannot be reached. Where
// a script chose a URL's route, a line says which way that URL went and what the script
// answered, and so does a failure there; a proxy's refusal names where that proxy came from.
Expected<platform::http::Response> send(const platform::http::Request& request,
                                        const platform::http::OnResponse& on_response = nullptr) {
  // The URL requested last, its route, and which of the route's proxies it took.
  std::string url;
  std::optional<systemproxy::Route> route;
  size_t used = 0;
  auto byScript = [&] {
    const std::string& proxy = route->proxies[used];
    return (proxy.empty() ? "direct" : "through proxy " + shownProxy(proxy)) + ", as " +
           route->origin + " answered \"" + route->answer + "\"";
  };
  auto noteScript = [&] {
    if (route && route->by_script)
      logging::Info(request.method + " " + url + " went " + byScript());
  };
  auto result = platform::http::FetchRouted(
      [&](const std::string& next) -> Expected<std::vector<std::string>> {
        noteScript();
        url = next;
        used = 0;
        route.reset();
        auto chosen = systemproxy::RouteForUrl(next);
        if (!chosen) return Fail(chosen.error());
        route = std::move(*chosen);
        return route->proxies;
      },
      request, on_response,
      [&](const std::string& proxy, const Error& error) {
        ++used;
        logging::Warning("Proxy " + shownProxy(proxy) + " of " + route->origin +
                         " cannot be reached for " + request.method + " " + url + ": " +
                         error.Text() + "; trying " + shownProxy(route->proxies[used]));
      });
  noteScript();
  if (!result) {
    Error error = result.error();
    if (route && route->by_script)
      error.text += " (" + byScript() + ")";
    else if (route && platform::http::ProxyRefused(error) && !route->origin.empty())
      error.text += " (that proxy came from " + route->origin + ")";
    return Fail(error);
  }
  return result;
}

}  // namespace

Expected<platform::http::Response> Head(const std::string& url) {
  auto request = newRequest("HEAD", url);
  if (!request) return Fail(request.error());
  return send(*request);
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
  return send(*request, on_response);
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
  return send(*request);
}

}  // namespace httpclient
