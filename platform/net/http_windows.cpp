// Implementation here must contain only Win32 specific code.
//
// HTTPS requests with WinHTTP, synchronous. The proxy is the caller's: a named proxy or none
// (WinHTTP's own proxy settings are never consulted). Certificates are checked against the
// system store with WinHTTP's defaults. WinHTTP follows no redirect: each call is one exchange,
// and Fetch (http.cpp) follows redirects on both platforms.
//
// WinHTTP's own time limits apply to each read, not to a request: a server that sends its
// headers or its body a byte at a time is never cut off by them, and Wine applies none to the
// TLS handshake or the response's headers. So the exchange runs on a task of its own while the
// calling task enforces the limits (detail::TransferLimits): at the deadline, after a silence,
// or when the body stays below its rate floor, it gives the exchange up, closes its request
// handle (which cancels the pending call on Windows; under Wine the call goes on until the
// server ends it) and returns. A task given up never calls back again.
#include <windows.h>
#include <winhttp.h>
// After windows.h.
#include <wincrypt.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/crash_stack.h"
#include "platform/base/unicode.h"
#include "platform/net/http.h"
#include "platform/net/http_internal.h"

namespace platform::http {

Error detail::LibraryError(long code, std::string text) {
  Error::Kind kind = Error::Kind::kHttpLibrary;
  if (code == ERROR_WINHTTP_TIMEOUT) kind = Error::Kind::kTimeout;
  if (code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED)
    kind = Error::Kind::kConnectFailure;
  return Error{std::move(text), kind, code};
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Owns a WinHTTP handle. (UniqueHandle holds a NativeHandle closed with Close, whose empty value
// is -1; a HINTERNET is empty as nullptr and closed with WinHttpCloseHandle.)
struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// The last WinHTTP failure. Its codes have no text in the system's message table, so the common
// ones are named here; the caller's log line already names the URL.
Error winHttpError() {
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
  for (const auto& known : kReasons)
    if (known.code == code) return detail::LibraryError(static_cast<long>(code), known.reason);
  // WinHTTP passes Winsock's and the system's numbers through: those have texts.
  if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST)
    return SystemError(static_cast<long>(code), "");
  return detail::LibraryError(static_cast<long>(code),
                              "WinHTTP error " + std::to_string(static_cast<unsigned long>(code)));
}

// Milliseconds for a WinHTTP timeout, within what it takes.
int timeoutMs(milliseconds ms) {
  return static_cast<int>(std::clamp<long long>(ms.count(), 1, 0x7fffffff));
}

std::wstring queryString(HINTERNET request, DWORD info) {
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
detail::Headers responseHeaders(HINTERNET request) {
  return detail::ParseRawHeaders(Narrow(queryString(request, WINHTTP_QUERY_RAW_HEADERS_CRLF)));
}

// What the calling task and the exchange's task share. The request is a copy, since the task may
// outlive the call; the caller's callbacks are only called under the lock, while the exchange has
// not been given up.
struct Exchange {
  Exchange(const Request& r, const std::optional<ProxyAddress>& p, const OnResponse* on,
           Clock::time_point started)
      : request(r), proxy(p), on_response(on), limits(r, started) {
    // The deadline counts from the whole request's start, the silence from this exchange's.
    limits.Moved(Clock::now());
  }

  Request request;
  std::optional<ProxyAddress> proxy;
  const OnResponse* on_response = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;                 // The task has put its result in.
  bool given_up = false;             // The caller returned without it.
  detail::TransferLimits limits;     // Told of the final headers and of every piece.
  std::optional<Response> response;  // The final response, once its headers are in.
  Expected<Response> result = Fail("no response");
  HINTERNET request_handle = nullptr;  // The request, to cancel it.

  // Closes the current request handle once, whoever comes first.
  void closeRequest() {
    std::lock_guard lock(mutex);
    if (request_handle != nullptr) WinHttpCloseHandle(request_handle);
    request_handle = nullptr;
  }
};

// The exchange's request handle, registered with it so that the caller can cancel it.
class RequestHandle {
 public:
  RequestHandle(Exchange& x, HINTERNET h) : x_(x), h_(h) {
    std::lock_guard lock(x_.mutex);
    if (x_.given_up) {
      WinHttpCloseHandle(h_);
      h_ = nullptr;
    } else {
      x_.request_handle = h_;
    }
  }
  ~RequestHandle() { x_.closeRequest(); }
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  HINTERNET get() const { return h_; }

 private:
  Exchange& x_;
  HINTERNET h_;
};

// Asks the proxy itself for a tunnel to `authority`, to learn why WinHTTP's failed: WinHTTP
// reports a proxy's refusal of a CONNECT as a failed secure connection (and Wine keeps no
// status of it). Returns the proxy's answer (its status and headers), or nothing.
struct ConnectAnswer {
  int status = 0;
  detail::Headers headers;
};
std::optional<ConnectAnswer> proxyConnectAnswer(const ProxyAddress& proxy,
                                                const std::string& authority, milliseconds limit) {
  const std::string port = std::to_string(proxy.port);
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return std::nullopt;
  struct Cleanup {
    SOCKET s = INVALID_SOCKET;
    addrinfo* found = nullptr;
    ~Cleanup() {
      if (s != INVALID_SOCKET) closesocket(s);
      if (found != nullptr) freeaddrinfo(found);
      WSACleanup();
    }
  } c;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(proxy.host.c_str(), port.c_str(), &hints, &c.found) != 0 || c.found == nullptr)
    return std::nullopt;
  c.s = socket(c.found->ai_family, c.found->ai_socktype, c.found->ai_protocol);
  if (c.s == INVALID_SOCKET) return std::nullopt;
  DWORD ms = static_cast<DWORD>(timeoutMs(limit));
  setsockopt(c.s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  setsockopt(c.s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  if (connect(c.s, c.found->ai_addr, static_cast<int>(c.found->ai_addrlen)) != 0)
    return std::nullopt;
  std::string ask = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
  if (send(c.s, ask.data(), static_cast<int>(ask.size()), 0) != static_cast<int>(ask.size()))
    return std::nullopt;
  std::string answer;
  char buffer[512];
  // The status line and the headers (a 407's Proxy-Authenticate among them), within reason.
  while (answer.find("\r\n\r\n") == std::string::npos && answer.size() < 16384) {
    int got = recv(c.s, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  std::optional<int> status = detail::ConnectStatus(answer);
  if (!status) return std::nullopt;
  return ConnectAnswer{*status, detail::ParseRawHeaders(answer.substr(0, answer.find("\r\n\r\n")))};
}

// The proxy's refusal of a tunnel to `authority`, asked of the proxy itself, or nothing when it
// grants the tunnel or does not answer.
std::optional<Error> refusedBy(const ProxyAddress& proxy, const std::string& authority,
                               milliseconds limit) {
  auto answer = proxyConnectAnswer(proxy, authority, limit);
  if (!answer || answer->status == 200) return std::nullopt;
  return ProxyRefusedError(proxy.Authority(), authority, answer->status,
                           detail::ProxyAuthSchemes(answer->headers));
}

// The longest wait for the proxy's own answer, when it is asked why a request failed.
constexpr milliseconds kProxyAnswerLimit{3000};

// "host:port" of the server, as a CONNECT names it.
std::string serverAuthority(const std::wstring& host, INTERNET_PORT port) {
  return Narrow(host) + ":" + std::to_string(port);
}

// The body of the final response, into the sink, piece by piece, each piece under the lock.
void readBody(Exchange& x, HINTERNET req, const BodySink& sink, Response& response) {
  BodyCounter counter(x.request, response);
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    // Waits for what is there, then reads just that: WinHttpReadData alone may wait (under
    // Wine) until the whole buffer is filled, which hides a body that trickles from the limits.
    DWORD available = 0;
    DWORD got = 0;
    bool read = WinHttpQueryDataAvailable(req, &available);
    if (read && available > 0) {
      read = WinHttpReadData(req, buffer.data(),
                             std::min(available, static_cast<DWORD>(buffer.size())), &got);
    }
    const DWORD code = read ? 0 : GetLastError();
    std::lock_guard lock(x.mutex);
    if (x.given_up) return;
    if (!read) {
      SetLastError(code);
      response.body_error = code == ERROR_WINHTTP_TIMEOUT
                                ? StallError(x.request.stall_timeout, true)
                                : winHttpError();
      return;
    }
    // A body that WinHTTP ends early (a chunked body without its last chunk reads as whole)
    // is told by its length.
    if (got == 0) {
      if (auto whole = counter.Finish(); !whole) response.body_error = whole.error();
      return;
    }
    size_t keep = 0;
    Status counted = counter.Add(got, &keep);
    x.limits.BodyMoved(Clock::now(), counter.received());
    if (!counted) {
      // What lies within the limit is kept: the body is cut there.
      if (keep > 0) (void)sink(buffer.data(), keep);
      response.body_error = counted.error();
      return;
    }
    if (auto written = sink(buffer.data(), got); !written) {
      response.body_error = written.error();
      return;
    }
  }
}

// The chain engine that checks every server's certificate (the system's default one, which
// WinHTTP uses) is made by the first chain built in a process, and kept. Under Wine the making
// gathers the host's trusted roots, checks each one's signature and reads them back from the
// registry, about 190 ms, which the first request otherwise pays between its handshake and its
// check. The task that StartPreparing starts for the first request has it made from the start
// of a launch, by a chain built for a certificate that nothing trusts, before it runs that
// request: the request's check then uses the engine, while the launch's own set-up and the
// request's preparation ran beside its making. The check itself is WinHTTP's, unchanged; on
// Windows the making is quick.
//
// A self-signed certificate whose key was thrown away, made for nothing but the chain built
// for it: no store holds it and it is never sent.
constexpr unsigned char kUntrustedCertificate[] = {
    0x30, 0x82, 0x01, 0x85, 0x30, 0x82, 0x01, 0x2b, 0xa0, 0x03, 0x02, 0x01, 0x02, 0x02, 0x14, 0x21,
    0x94, 0x30, 0x9d, 0x02, 0x21, 0x4f, 0x30, 0xec, 0xe9, 0x93, 0x0d, 0xa3, 0x53, 0x64, 0x1b, 0x38,
    0xd5, 0xa9, 0x0e, 0x30, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02, 0x30,
    0x17, 0x31, 0x15, 0x30, 0x13, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0c, 0x0c, 0x63, 0x68, 0x61, 0x69,
    0x6e, 0x20, 0x65, 0x6e, 0x67, 0x69, 0x6e, 0x65, 0x30, 0x20, 0x17, 0x0d, 0x32, 0x37, 0x30, 0x31,
    0x30, 0x34, 0x32, 0x33, 0x35, 0x36, 0x31, 0x33, 0x5a, 0x18, 0x0f, 0x32, 0x31, 0x32, 0x36, 0x31,
    0x32, 0x31, 0x31, 0x32, 0x33, 0x35, 0x36, 0x31, 0x33, 0x5a, 0x30, 0x17, 0x31, 0x15, 0x30, 0x13,
    0x06, 0x03, 0x55, 0x04, 0x03, 0x0c, 0x0c, 0x63, 0x68, 0x61, 0x69, 0x6e, 0x20, 0x65, 0x6e, 0x67,
    0x69, 0x6e, 0x65, 0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04, 0xb9, 0x97,
    0x61, 0xc6, 0xb1, 0x9d, 0x68, 0x75, 0xb7, 0x7b, 0x07, 0x9f, 0xfc, 0x11, 0x3d, 0xaa, 0x6d, 0x5d,
    0x5c, 0x16, 0x0f, 0xcd, 0xbc, 0x21, 0x4d, 0x0b, 0x7c, 0x77, 0x85, 0x6c, 0x8f, 0x88, 0xb2, 0x42,
    0x16, 0x49, 0x7c, 0x67, 0x37, 0x7b, 0x9d, 0xc9, 0xe7, 0xab, 0x37, 0xf7, 0xac, 0x22, 0x5a, 0x98,
    0xd9, 0xd0, 0xf0, 0x2e, 0xb1, 0x06, 0x5a, 0xb1, 0xb9, 0x45, 0x57, 0x9f, 0xc8, 0xf0, 0xa3, 0x53,
    0x30, 0x51, 0x30, 0x1d, 0x06, 0x03, 0x55, 0x1d, 0x0e, 0x04, 0x16, 0x04, 0x14, 0x3d, 0x4e, 0x23,
    0xf5, 0xc4, 0x65, 0x9f, 0xac, 0xd0, 0x88, 0x9b, 0x2a, 0xee, 0x38, 0xd9, 0xee, 0x2c, 0x15, 0x55,
    0x14, 0x30, 0x1f, 0x06, 0x03, 0x55, 0x1d, 0x23, 0x04, 0x18, 0x30, 0x16, 0x80, 0x14, 0x3d, 0x4e,
    0x23, 0xf5, 0xc4, 0x65, 0x9f, 0xac, 0xd0, 0x88, 0x9b, 0x2a, 0xee, 0x38, 0xd9, 0xee, 0x2c, 0x15,
    0x55, 0x14, 0x30, 0x0f, 0x06, 0x03, 0x55, 0x1d, 0x13, 0x01, 0x01, 0xff, 0x04, 0x05, 0x30, 0x03,
    0x01, 0x01, 0xff, 0x30, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02, 0x03,
    0x48, 0x00, 0x30, 0x45, 0x02, 0x20, 0x6f, 0x60, 0x2c, 0xc1, 0x06, 0x52, 0x0b, 0xf6, 0xc3, 0x8f,
    0xc6, 0x3e, 0xe5, 0xbc, 0x96, 0x15, 0xc0, 0x16, 0x79, 0xfe, 0xac, 0x7e, 0xc6, 0xe4, 0xe1, 0x21,
    0xa4, 0x30, 0x0c, 0x31, 0xe0, 0x23, 0x02, 0x21, 0x00, 0xb0, 0x1d, 0xd8, 0x4e, 0x9b, 0xba, 0xa0,
    0x5d, 0xfe, 0xae, 0x89, 0x02, 0x71, 0x35, 0xa7, 0x35, 0x50, 0xde, 0x78, 0x9a, 0x6a, 0x83, 0xfd,
    0x17, 0xd2, 0xad, 0x72, 0xf5, 0x16, 0xde, 0xa8, 0x96,
};

// Makes the system's default chain engine, by building a chain for the certificate above.
void makeChainEngine() {
  HMODULE crypt32 = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto function = [crypt32](const char* name) {
    return crypt32 == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(crypt32, name));
  };
  using CreateContext = PCCERT_CONTEXT(WINAPI*)(DWORD, const BYTE*, DWORD);
  using FreeContext = BOOL(WINAPI*)(PCCERT_CONTEXT);
  using GetChain = BOOL(WINAPI*)(HCERTCHAINENGINE, PCCERT_CONTEXT, LPFILETIME, HCERTSTORE,
                                 PCERT_CHAIN_PARA, DWORD, LPVOID, PCCERT_CHAIN_CONTEXT*);
  using FreeChain = void(WINAPI*)(PCCERT_CHAIN_CONTEXT);
  auto create = reinterpret_cast<CreateContext>(function("CertCreateCertificateContext"));
  auto free_context = reinterpret_cast<FreeContext>(function("CertFreeCertificateContext"));
  auto get_chain = reinterpret_cast<GetChain>(function("CertGetCertificateChain"));
  auto free_chain = reinterpret_cast<FreeChain>(function("CertFreeCertificateChain"));
  if (create == nullptr || free_context == nullptr || get_chain == nullptr ||
      free_chain == nullptr) {
    return;
  }
  PCCERT_CONTEXT certificate =
      create(X509_ASN_ENCODING, kUntrustedCertificate, sizeof kUntrustedCertificate);
  if (certificate == nullptr) return;
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (get_chain(nullptr, certificate, nullptr, nullptr, &parameters, 0, nullptr, &chain))
    free_chain(chain);
  free_context(certificate);
}

// The task of the first request, started by StartPreparing before the request is known: it
// loads WinHTTP and makes the chain engine, then runs the request that Fetch hands it. Never
// freed: a launch ends with its process.
struct FirstTask {
  std::mutex mutex;
  std::condition_variable posted;
  std::function<void()> job;
};
std::atomic<FirstTask*> first_task{nullptr};

// The exchange itself: one request, whatever its answer. WinHTTP's own redirects are off, so
// that a 3xx comes back as the answer for Fetch to follow.
Expected<Response> exchanged(Exchange& x) {
  const Request& request = x.request;
  auto given_up = [&x] {
    std::lock_guard lock(x.mutex);
    return x.given_up;
  };
  const std::wstring proxy = x.proxy ? Widen(x.proxy->Authority()) : std::wstring();
  InternetHandle session(WinHttpOpen(
      nullptr, proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
      proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
  if (session == nullptr) return Fail(winHttpError());

  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += Widen(name + ": " + value) + L"\r\n";
  std::wstring wide_url = Widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return Fail(winHttpError());
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return Fail("only https URLs are supported");
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) {
    std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    path += extra.substr(0, extra.find(L'#'));
  }
  if (path.empty() || path[0] != L'/') path = L"/" + path;

  InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (connection == nullptr) return Fail(winHttpError());
  HINTERNET opened =
      WinHttpOpenRequest(connection.get(), Widen(request.method).c_str(), path.c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (opened == nullptr) return Fail(winHttpError());
  RequestHandle req(x, opened);
  if (req.get() == nullptr) return Fail("given up");
  DWORD disable = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
  // Headers without end are refused at Windows' default size, said here since Wine has none
  // of its own.
  DWORD header_limit = 64 * 1024;
  WinHttpSetOption(req.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &header_limit,
                   sizeof header_limit);

  // WinHTTP's limits are backstops, a second later than the caller's own: set before the
  // request is sent, since WinHTTP applies them to the connection then. Name resolution has
  // none (WinHTTP's default): with one, Wine resolves on a thread pool of its own, a thread
  // and about 1 MiB more in every launch, and the caller's limits end a resolution that
  // hangs all the same.
  const int connect_ms = timeoutMs(request.connect_timeout);
  int wait_ms = timeoutMs(request.stall_timeout + milliseconds(1000));
  WinHttpSetTimeouts(req.get(), 0, connect_ms, wait_ms, wait_ms);
  WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait_ms, sizeof wait_ms);

  std::string body = request.body;
  void* data = body.empty() ? WINHTTP_NO_REQUEST_DATA : body.data();
  const DWORD data_size = static_cast<DWORD>(body.size());
  if (!WinHttpSendRequest(req.get(),
                          headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(headers.size()), data, data_size, data_size, 0) ||
      !WinHttpReceiveResponse(req.get(), nullptr)) {
    Error error = winHttpError();
    // WinHTTP reports a proxy's refusal as a failed secure connection, a reset or an invalid
    // response (and Wine keeps no status of it): whatever ended a proxied request without a
    // response, the proxy is asked, unless it could not be reached at all.
    if (x.proxy && !given_up() && !ConnectFailed(error)) {
      if (auto refused = refusedBy(*x.proxy, serverAuthority(host, parts.nPort),
                                   std::min(request.connect_timeout, kProxyAnswerLimit)))
        return Fail(*refused);
    }
    return Fail(error);
  }

  Response response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return Fail(winHttpError());
  // Through a tunnel, a 407 is the proxy's own answer to the CONNECT.
  if (status == 407 && x.proxy)
    return Fail(ProxyRefusedError(x.proxy->Authority(), serverAuthority(host, parts.nPort), 407,
                                  detail::ProxyAuthSchemes(responseHeaders(req.get()))));
  response.status = static_cast<int>(status);
  response.method = request.method;
  response.url = request.url;
  response.headers = responseHeaders(req.get());

  std::optional<BodySink> sink;
  {
    std::lock_guard lock(x.mutex);
    if (x.given_up) return Fail("given up");
    x.response = response;
    x.limits.GotResponse(Clock::now());
    if (*x.on_response) sink = (*x.on_response)(response);
  }
  if (sink && request.method != "HEAD") readBody(x, req.get(), *sink, response);
  return response;
}

}  // namespace

// A thread that only loaded WinHTTP and its certificate library early, tried under Wine, made
// no launch measurably faster (the load waits on the loader's lock, which the copy's own set-up
// takes as well), while it raised the copy's peak memory by about 1 MiB; so did a thread that
// made the chain engine beside the request's own. What the first request waits for is the
// chain engine: the task that runs the first request starts here, before the request is known,
// and makes the engine first, so that no thread more runs than without it.
void StartPreparing() {
  if (first_task.load() != nullptr) return;  // Prepared already, and not yet taken.
  auto* first = new (std::nothrow) FirstTask;
  if (first == nullptr) return;
  try {
    std::thread([first] {
      platform::CrashStack crash_stack;
      (void)LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      makeChainEngine();
      std::function<void()> job;
      {
        std::unique_lock lock(first->mutex);
        first->posted.wait(lock, [first] { return static_cast<bool>(first->job); });
        job = std::move(first->job);
      }
      job();
    }).detach();
  } catch (const std::system_error&) {
    delete first;
    return;
  }
  first_task.store(first);
}

Expected<Response> detail::SendOnce(const Request& request,
                                    const std::optional<ProxyAddress>& proxy,
                                    const OnResponse& on_response, Clock::time_point started) {
  auto x = std::make_shared<Exchange>(request, proxy, &on_response, started);
  auto exchange = [x] {
    Expected<Response> result = exchanged(*x);
    std::lock_guard lock(x->mutex);
    x->result = std::move(result);
    x->done = true;
    x->changed.notify_all();
  };
  // The first request of a launch runs on the task that StartPreparing started, which ends
  // right after it has set `done`; every other one on a task of its own.
  std::thread task;
  if (FirstTask* first = first_task.exchange(nullptr)) {
    std::lock_guard lock(first->mutex);
    first->job = std::move(exchange);
    first->posted.notify_one();
  } else {
    try {
      task = std::thread([exchange = std::move(exchange)] {
        platform::CrashStack crash_stack;
        exchange();
      });
    } catch (const std::system_error&) {
      return Fail("cannot start a task for the request");
    }
  }

  // A proxied request that the silence ends before any response asks the proxy itself: under
  // Wine, a proxy that refuses the tunnel with 407 and keeps its connection open leaves WinHTTP
  // waiting until then (Windows reports the 407 at once), and the refusal is named as one. Only
  // the silence: a request that its deadline ends may be one whose server drips its answer.
  std::unique_lock lock(x->mutex);
  Error failure;
  for (;;) {
    if (x->done) {
      // The task has nothing left to do but end: wait for it, so that no task of a finished
      // request is still ending when the process exits.
      lock.unlock();
      if (task.joinable()) task.join();
      return std::move(x->result);
    }
    const Clock::time_point now = Clock::now();
    if (auto expired = x->limits.Expired(now)) {
      failure = std::move(*expired);
      const bool silent = failure.Text() == StallError(request.stall_timeout, false).Text();
      if (proxy && !x->response && silent) {
        lock.unlock();
        std::optional<Error> refused =
            refusedBy(*proxy, detail::UrlAuthority(request.url),
                      std::min(request.connect_timeout, kProxyAnswerLimit));
        lock.lock();
        if (x->done) continue;
        if (refused && !x->response) failure = std::move(*refused);
      }
      break;
    }
    x->changed.wait_until(lock, x->limits.NextCheck(now));
  }
  x->given_up = true;
  if (x->request_handle != nullptr) WinHttpCloseHandle(x->request_handle);
  x->request_handle = nullptr;
  // A call that closing the handle does not cancel (Wine) keeps the task until its server ends
  // it; it touches nothing but its own exchange.
  if (task.joinable()) task.detach();
  if (!x->response) return Fail(failure);
  Response response = *x->response;
  response.body_error = failure;
  return response;
}

}  // namespace platform::http
