// Implementation here must contain only Win32 specific code.
//
// HTTPS requests with WinHTTP, synchronous. The proxy is the caller's: a named proxy or none
// (WinHTTP's own proxy settings are never consulted). Certificates are checked against the
// system store with WinHTTP's defaults; redirects are followed by this file, https only, up to
// the request's limit.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <vector>

#include "platform/http.h"
#include "platform/unicode.h"

namespace platform::http {

namespace {

using Clock = std::chrono::steady_clock;

// Owns a WinHTTP handle.
struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

// The last WinHTTP failure. Its codes have no text in the system's message table, so the common
// ones are named here; the caller's log line already names the URL.
Error WinHttpError() {
  static const struct {
    DWORD code;
    const char* reason;
  } kReasons[] = {
      {ERROR_WINHTTP_TIMEOUT, "the operation timed out"},
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, "the server name could not be resolved"},
      {ERROR_WINHTTP_CANNOT_CONNECT, "cannot connect to the server"},
      {ERROR_WINHTTP_CONNECTION_ERROR, "the connection was reset or ended"},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "the server's response was not valid"},
      {ERROR_WINHTTP_REDIRECT_FAILED, "a redirect failed"},
      {ERROR_WINHTTP_SECURE_FAILURE, "the server's certificate was not accepted"},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "the secure connection failed"},
      {ERROR_WINHTTP_SECURE_INVALID_CA, "the server's certificate has an untrusted root"},
      {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "the server's certificate is for another host"},
      {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "the server's certificate has expired"},
      {ERROR_WINHTTP_OPERATION_CANCELLED, "the operation was cancelled"},
      {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "the URL's scheme is not supported"},
      {ERROR_WINHTTP_INVALID_URL, "the URL is not valid"},
  };
  DWORD code = GetLastError();
  const char* reason = nullptr;
  for (const auto& known : kReasons)
    if (known.code == code) reason = known.reason;
  std::string text = reason != nullptr
                         ? std::string(reason)
                         : "WinHTTP error " + std::to_string(static_cast<unsigned long>(code));
  return Error{text, static_cast<long>(code)};
}

// Milliseconds for a WinHTTP timeout: the configured value, cut to what remains of the total.
int Limit(std::chrono::milliseconds configured, Clock::time_point deadline, bool has_deadline) {
  long long ms = configured.count();
  if (has_deadline) {
    long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    ms = std::min(ms, std::max(left, 1LL));
  }
  return static_cast<int>(std::clamp(ms, 1LL, 0x7fffffffLL));
}

// "http://host:port/" or "host:port" -> "host:port". Only plain HTTP proxies are supported.
Expected<std::wstring> ProxyName(const std::string& proxy) {
  std::string address = proxy;
  size_t scheme = address.find("://");
  if (scheme != std::string::npos) {
    std::string name = address.substr(0, scheme);
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (name != "http") return Fail("proxy scheme " + name + " is not supported");
    address = address.substr(scheme + 3);
  }
  while (!address.empty() && address.back() == '/') address.pop_back();
  if (address.empty() || address.find('/') != std::string::npos ||
      address.find('@') != std::string::npos)
    return Fail("proxy address " + proxy + " is not supported");
  return Widen(address);
}

std::wstring QueryString(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::wstring();
  std::wstring out(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::wstring();
  out.resize(size / sizeof(wchar_t));
  return out;
}

// Every header of the response, in order, repeated ones as often as they came.
std::vector<std::pair<std::string, std::string>> ResponseHeaders(HINTERNET request) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string raw = Narrow(QueryString(request, WINHTTP_QUERY_RAW_HEADERS_CRLF));
  size_t pos = raw.find("\r\n");  // Skips the status line.
  while (pos != std::string::npos && pos + 2 < raw.size()) {
    size_t start = pos + 2;
    pos = raw.find("\r\n", start);
    std::string line =
        raw.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    if (line.empty()) continue;
    if ((line[0] == ' ' || line[0] == '\t') && !out.empty()) {
      out.back().second += " " + line.substr(line.find_first_not_of(" \t"));
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto trim = [](std::string s) {
      size_t a = s.find_first_not_of(" \t");
      size_t b = s.find_last_not_of(" \t");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    out.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return out;
}

// A redirect's Location resolved against the URL that it answered: absolute, scheme-relative,
// absolute-path, query-only and relative-path forms.
std::string ResolveLocation(const std::string& base, std::string location) {
  location = location.substr(0, location.find('#'));
  size_t scheme_end = base.find("://");
  if (location.find("://") != std::string::npos &&
      location.find("://") < location.find_first_of("/?"))
    return location;
  if (scheme_end == std::string::npos) return location;
  if (location.rfind("//", 0) == 0) return base.substr(0, scheme_end + 1) + location;
  size_t path_start = base.find('/', scheme_end + 3);
  std::string origin = path_start == std::string::npos ? base : base.substr(0, path_start);
  std::string path = path_start == std::string::npos ? "/" : base.substr(path_start);
  path = path.substr(0, path.find('?'));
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

// The body of the final response, into the sink, piece by piece.
void ReadBody(HINTERNET req, const Request& request, Clock::time_point deadline, bool has_deadline,
              const BodySink& sink, Response& response) {
  // The announced length, to tell a body that was cut short from a whole one.
  std::optional<unsigned long long> announced;
  if (auto length = response.Header("Content-Length")) {
    try {
      announced = std::stoull(*length);
    } catch (...) {
    }
  }
  std::vector<char> buffer(256 * 1024);
  unsigned long long received = 0;
  for (;;) {
    if (has_deadline && Clock::now() >= deadline) {
      response.body_error = Error{"the operation timed out", ERROR_WINHTTP_TIMEOUT};
      return;
    }
    int read_ms = Limit(request.stall_timeout, deadline, has_deadline);
    WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_TIMEOUT, &read_ms, sizeof read_ms);
    DWORD got = 0;
    if (!WinHttpReadData(req, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
      response.body_error = WinHttpError();
      return;
    }
    if (got == 0) break;
    received += got;
    if (auto written = sink(buffer.data(), got); !written) {
      response.body_error = written.error();
      return;
    }
  }
  if (announced && received != *announced) {
    response.body_error = Error{"the connection ended after " + std::to_string(received) + " of " +
                                    std::to_string(*announced) + " bytes",
                                ERROR_WINHTTP_CONNECTION_ERROR};
  }
}

}  // namespace

// Redirects are followed here rather than by WinHTTP, so that the URL of every hop is known and
// relative locations resolve alike everywhere: any 3xx with a Location, https only, up to the
// limit; a POST answered with 301, 302 or 303 goes on as a GET without its body.
Expected<Response> Fetch(const Request& request, const OnResponse& on_response) {
  const bool has_deadline = request.total_timeout.count() > 0;
  const Clock::time_point deadline = Clock::now() + request.total_timeout;

  std::wstring proxy;
  if (!request.proxy.empty()) {
    auto name = ProxyName(request.proxy);
    if (!name) return Fail(name.error());
    proxy = *name;
  }
  Handle session(WinHttpOpen(
      nullptr, proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
      proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.h == nullptr) return Fail(WinHttpError());

  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += Widen(name + ": " + value) + L"\r\n";
  std::string url = request.url;
  std::string method = request.method;
  std::string body = request.body;
  for (int redirects = 0;; ++redirects) {
    std::wstring wide_url = Widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return Fail(WinHttpError());
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return Fail(redirects == 0 ? "only https URLs are supported"
                                 : "redirect to " + url + " refused: not https");
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) {
      std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
      path += extra.substr(0, extra.find(L'#'));
    }
    if (path.empty() || path[0] != L'/') path = L"/" + path;

    Handle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (connection.h == nullptr) return Fail(WinHttpError());
    Handle req(WinHttpOpenRequest(connection.h, Widen(method).c_str(), path.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  WINHTTP_FLAG_SECURE));
    if (req.h == nullptr) return Fail(WinHttpError());
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);

    // All limits are set before the request is sent: WinHTTP applies them to the connection then.
    const int connect_ms = Limit(request.connect_timeout, deadline, has_deadline);
    int stall_ms = Limit(request.stall_timeout, deadline, has_deadline);
    WinHttpSetTimeouts(req.h, connect_ms, connect_ms, stall_ms, stall_ms);
    WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &stall_ms, sizeof stall_ms);

    void* data = body.empty() ? WINHTTP_NO_REQUEST_DATA : body.data();
    const DWORD data_size = static_cast<DWORD>(body.size());
    if (!WinHttpSendRequest(req.h,
                            headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()), data, data_size, data_size, 0) ||
        !WinHttpReceiveResponse(req.h, nullptr))
      return Fail(WinHttpError());
    if (has_deadline && Clock::now() >= deadline) return Fail("the operation timed out");

    Response response;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return Fail(WinHttpError());
    response.status = static_cast<int>(status);
    response.method = method;
    response.url = url;
    response.headers = ResponseHeaders(req.h);

    const std::string location = response.Header("Location").value_or("");
    if (response.status >= 300 && response.status <= 399 && !location.empty()) {
      if (redirects >= request.max_redirects)
        return Fail("stopped after " + std::to_string(redirects) + " redirects");
      if (method == "POST" && response.status >= 301 && response.status <= 303) {
        method = "GET";
        body.clear();
      }
      url = ResolveLocation(url, location);
      continue;
    }

    std::optional<BodySink> sink;
    if (on_response) sink = on_response(response);
    if (sink && method != "HEAD") ReadBody(req.h, request, deadline, has_deadline, *sink, response);
    return response;
  }
}

}  // namespace platform::http
