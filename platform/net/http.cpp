// The parts of HTTPS requests that are the same on both platforms.
#include "platform/net/http.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/base/text.h"
#include "platform/net/http_internal.h"
#include "platform/net/proxy.h"

namespace platform::http {

namespace {

using Clock = std::chrono::steady_clock;

bool SameName(std::string_view a, std::string_view b) { return text::EqualFoldAscii(a, b); }

std::string millis(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// An HTTP token (RFC 9110, 5.6.2): what a scheme's name is made of.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) &&
        std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

bool isHttps(std::string_view url) {
  return url.size() >= 8 && text::EqualFoldAscii(url.substr(0, 8), "https://");
}

// The statuses whose Location is followed; any other (300, 304, ...) is the answer.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One exchange along a route: the next proxy is tried only when the one before could not be
// reached, since a request that reached its server (or a proxy that answered) is not sent twice.
Expected<Response> alongRoute(const std::vector<std::string>& proxies, const Request& request,
                              const OnResponse& on_response, const OnNext& on_next,
                              Clock::time_point started) {
  static const std::vector<std::string> kDirect = {""};
  const std::vector<std::string>& route = proxies.empty() ? kDirect : proxies;
  for (size_t i = 0;; ++i) {
    std::optional<ProxyAddress> proxy;
    if (!route[i].empty()) {
      auto address = ParseProxy(route[i]);
      if (!address) return Fail(address.error());
      proxy = std::move(*address);
    }
    Expected<Response> result = detail::SendOnce(request, proxy, on_response, started);
    if (result || i + 1 == route.size() || !ConnectFailed(result.error())) return result;
    if (on_next) on_next(route[i], result.error());
  }
}

}  // namespace

Error StallError(std::chrono::milliseconds limit, bool got_response) {
  return Error{(got_response ? "no data moved for " : "no response within ") + millis(limit),
               Error::Kind::kTimeout};
}

Error DeadlineError(std::chrono::milliseconds limit) {
  return Error{"the request took longer than " + millis(limit), Error::Kind::kTimeout};
}

Error SlowBodyError(std::uint64_t min_rate, std::chrono::milliseconds window) {
  return Error{"the body arrived at less than " + std::to_string(min_rate) +
                   " bytes a second for " + millis(window),
               Error::Kind::kTimeout};
}

Error ProxyRefusedError(const std::string& proxy, const std::string& authority, int status,
                        const std::vector<std::string>& schemes) {
  std::string text = "the proxy " + proxy + " refused the tunnel to " + authority +
                     " with status " + std::to_string(status);
  if (status == 407) {
    // Said in full, since this is what a user behind a corporate proxy needs to know.
    std::string offered;
    for (const std::string& scheme : schemes) offered += (offered.empty() ? "" : ", ") + scheme;
    text += ": it asks for credentials (" +
            (offered.empty() ? std::string("no scheme offered") : "schemes offered: " + offered) +
            "), which this program does not send";
  }
  return Error{text, Error::Kind::kProxyRefused};
}

bool ProxyRefused(const Error& error) { return error.kind == Error::Kind::kProxyRefused; }

bool ConnectFailed(const Error& error) { return error.kind == Error::Kind::kConnectFailure; }

Expected<Response> Fetch(const Request& request, const OnResponse& on_response) {
  return FetchAlong({request.proxy}, request, on_response);
}

Expected<Response> FetchAlong(const std::vector<std::string>& proxies, Request request,
                              const OnResponse& on_response, const OnNext& on_next) {
  return FetchRouted([&proxies](const std::string&) { return proxies; }, std::move(request),
                     on_response, on_next);
}

Expected<Response> FetchRouted(const RouteFor& route_for, Request request,
                               const OnResponse& on_response, const OnNext& on_next) {
  const Clock::time_point started = Clock::now();
  if (!isHttps(request.url)) return Fail("only https URLs are supported");
  for (int redirects = 0;; ++redirects) {
    Expected<std::vector<std::string>> route = route_for(request.url);
    if (!route) return Fail(route.error());
    // The Location of a redirect, whose body is left unread; any other answer is the caller's.
    std::optional<std::string> location;
    const OnResponse answered = [&](const Response& response) -> std::optional<BodySink> {
      location.reset();
      if (isRedirect(response.status)) {
        location = response.Header("Location");
        if (location && !location->empty()) return std::nullopt;
        location.reset();
      }
      return on_response ? on_response(response) : std::nullopt;
    };
    Expected<Response> result = alongRoute(*route, request, answered, on_next, started);
    if (!result || !location) return result;
    if (redirects >= request.max_redirects)
      return Fail("stopped after " + std::to_string(redirects) + " redirects");
    std::string next = detail::ResolveLocation(request.url, *location);
    if (!isHttps(next)) return Fail("redirect to " + next + " refused: not https");
    if (request.method == "POST" && result->status <= 303) {
      request.method = "GET";
      request.body.clear();
    }
    request.url = std::move(next);
    if (request.total_timeout.count() > 0 && Clock::now() - started >= request.total_timeout)
      return Fail(DeadlineError(request.total_timeout));
  }
}

bool TimedOut(const Error& error) { return error.kind == Error::Kind::kTimeout; }

BodyCounter::BodyCounter(const Request& request, const Response& response)
    : limit_(request.max_body_size) {
  // Answers to a HEAD, 1xx, 204 and 304 have no body, whatever length they name.
  if (response.method == "HEAD" || response.status < 200 || response.status == 204 ||
      response.status == 304)
    return;
  // The body's own framing decides whether it arrived whole: its Content-Length, when it names
  // one (a Content-Length that is not one plain number is left to the back end).
  expected_ = response.ContentLength();
  // A body that names no length (chunked, or ended by the close) must reach the length known
  // beforehand, which is the object's own, of a 2xx answer, and never pass it: not every back
  // end tells a chunked body cut before its last chunk from a whole one.
  if (!expected_ && response.status < 300) expected_ = request.body_size;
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

namespace detail {

std::string ResolveLocation(const std::string& base, std::string location) {
  location = location.substr(0, location.find('#'));
  size_t scheme_end = base.find("://");
  if (location.find("://") != std::string::npos &&
      location.find("://") < location.find_first_of("/?"))
    return location;
  if (scheme_end == std::string::npos) return location;
  if (location.rfind("//", 0) == 0) return base.substr(0, scheme_end + 1) + location;
  // The origin ends where the path, the query or the fragment begins.
  size_t path_start = base.find_first_of("/?#", scheme_end + 3);
  std::string origin = path_start == std::string::npos ? base : base.substr(0, path_start);
  std::string path =
      path_start == std::string::npos || base[path_start] != '/'
          ? "/"
          : base.substr(path_start, base.find_first_of("?#", path_start) - path_start);
  if (location.empty()) return origin + path;
  if (location[0] == '/') return origin + location;
  if (location[0] == '?') return origin + path + location;
  // A relative path: its segments replace the last segment of the base path; "." and ".."
  // segments are resolved.
  std::string merged = path.substr(0, path.rfind('/') + 1) + location;
  std::string query;
  if (size_t q = merged.find('?'); q != std::string::npos) {
    query = merged.substr(q);
    merged.resize(q);
  }
  std::vector<std::string> segments;
  size_t pos = 1;
  for (;;) {
    size_t next = merged.find('/', pos);
    std::string segment =
        merged.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    bool last = next == std::string::npos;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    pos = next + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return origin + (out.empty() ? "/" : out) + query;
}

void AddHeaderLine(Headers& headers, std::string_view line) {
  std::string_view trimmed = trim(line);
  if (trimmed.empty()) return;
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    // A folded continuation of the previous header's value.
    headers.back().second += " " + std::string(trimmed);
    return;
  }
  size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return;
  headers.emplace_back(std::string(trim(trimmed.substr(0, colon))),
                       std::string(trim(trimmed.substr(colon + 1))));
}

Headers ParseRawHeaders(std::string_view raw) {
  Headers out;
  size_t pos = raw.find("\r\n");  // Skips the status line.
  while (pos != std::string_view::npos && pos + 2 < raw.size()) {
    size_t start = pos + 2;
    pos = raw.find("\r\n", start);
    AddHeaderLine(out, raw.substr(start, pos == std::string_view::npos ? raw.npos : pos - start));
  }
  return out;
}

std::string UrlAuthority(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  authority = authority.substr(authority.rfind('@') + 1);
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos || authority.find(']', colon) != std::string::npos)
    authority += ":443";
  return authority;
}

std::optional<int> ConnectStatus(std::string_view answer) {
  // "HTTP/1.x NNN reason"
  if (answer.rfind("HTTP/", 0) != 0) return std::nullopt;
  size_t space = answer.find(' ');
  if (space == std::string_view::npos || answer.size() < space + 4) return std::nullopt;
  std::string_view digits = answer.substr(space + 1, 3);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
}

std::vector<std::string> ProxyAuthSchemes(const Headers& headers) {
  static const char* const kKnown[] = {"Basic", "Digest", "NTLM", "Negotiate", "Bearer"};
  std::vector<std::string> known, other;
  auto add = [&](std::string_view scheme) {
    for (const char* name : kKnown) {
      if (SameName(scheme, name)) {
        if (std::find(known.begin(), known.end(), name) == known.end()) known.emplace_back(name);
        return;
      }
    }
    for (const std::string& seen : other)
      if (SameName(seen, scheme)) return;
    other.emplace_back(scheme);
  };
  for (const auto& [name, value] : headers) {
    if (!SameName(name, "Proxy-Authenticate")) continue;
    // Challenges and their parameters are separated by commas outside quoted strings; an
    // element that begins with a token and no "=" after it begins a challenge.
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i) {
      if (i < value.size() && value[i] == '"' && (i == 0 || value[i - 1] != '\\')) quoted = !quoted;
      if (i < value.size() && (quoted || value[i] != ',')) continue;
      std::string_view element = trim(std::string_view(value).substr(start, i - start));
      start = i + 1;
      std::string_view token = element.substr(0, element.find_first_of(" \t="));
      size_t next = element.find_first_not_of(" \t", token.size());
      if (!isToken(token) || (next != std::string_view::npos && element[next] == '=')) continue;
      add(token);
    }
  }
  std::vector<std::string> out;
  for (const char* name : kKnown)
    if (std::find(known.begin(), known.end(), name) != known.end()) out.emplace_back(name);
  out.insert(out.end(), other.begin(), other.end());
  return out;
}

TransferLimits::TransferLimits(const Request& request, Clock::time_point start)
    : stall_(request.stall_timeout),
      total_limit_(request.total_timeout),
      min_rate_(request.min_rate),
      window_(request.rate_window),
      last_move_(start) {
  // The deadline and the first silence start together.
  if (request.total_timeout.count() > 0) deadline_ = start + request.total_timeout;
}

void TransferLimits::Moved(Clock::time_point now) { last_move_ = now; }

void TransferLimits::GotResponse(Clock::time_point now) {
  got_response_ = true;
  last_move_ = now;
  samples_.clear();
  body_total_ = 0;
  if (judgesRate()) samples_.push_back({now, 0});
}

void TransferLimits::BodyMoved(Clock::time_point now, std::uint64_t total) {
  last_move_ = now;
  body_total_ = total;
  if (!judgesRate()) return;
  if (samples_.empty() || now - samples_.back().at >= window_ / 16)
    samples_.push_back({now, total});
  // Only the latest sample a window back or more is ever a window's start.
  while (samples_.size() >= 2 && samples_[1].at <= now - window_) samples_.pop_front();
}

const TransferLimits::Sample* TransferLimits::windowStart(Clock::time_point now) const {
  const Sample* start = nullptr;
  for (const Sample& sample : samples_) {
    if (sample.at > now - window_) break;
    start = &sample;
  }
  return start;
}

std::optional<Error> TransferLimits::Expired(Clock::time_point now) const {
  if (deadline_ && now >= *deadline_) return DeadlineError(total_limit_);
  if (now - last_move_ >= stall_) return StallError(stall_, got_response_);
  if (judgesRate() && got_response_) {
    // Over the last window or a little more, the body must have brought a window's worth at
    // the floor.
    if (const Sample* start = windowStart(now)) {
      const std::uint64_t needed = min_rate_ * static_cast<std::uint64_t>(window_.count()) / 1000;
      if (body_total_ - start->total < needed) return SlowBodyError(min_rate_, window_);
    }
  }
  return std::nullopt;
}

TransferLimits::Clock::time_point TransferLimits::NextCheck(Clock::time_point now) const {
  Clock::time_point next = last_move_ + stall_;
  if (deadline_) next = std::min(next, *deadline_);
  // The rate's verdict can turn only when a later sample becomes the window's start: until then
  // the start stays and the count only grows.
  if (judgesRate() && got_response_) {
    for (const Sample& sample : samples_) {
      if (sample.at + window_ > now) {
        next = std::min(next, sample.at + window_);
        break;
      }
    }
  }
  return next;
}

}  // namespace detail

}  // namespace platform::http
