// HTTPS requests with libcurl (OpenSSL back end).
//
// libcurl is told everything explicitly: the proxy (or none) and an empty no-proxy list, so that
// it never consults http_proxy, https_proxy or no_proxy itself; the CA file from SSL_CERT_FILE
// (and folder from SSL_CERT_DIR) when set, as OpenSSL's own tools do, else its built-in bundle.
#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/base/crash_stack.h"
#include "platform/base/text.h"
#include "platform/net/http.h"
#include "platform/net/http_internal.h"

namespace platform::http {

Error detail::LibraryError(long code, std::string text) {
  Error::Kind kind = Error::Kind::kHttpLibrary;
  if (code == CURLE_OPERATION_TIMEDOUT) kind = Error::Kind::kTimeout;
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY ||
      code == CURLE_COULDNT_RESOLVE_HOST)
    kind = Error::Kind::kConnectFailure;
  return Error{std::move(text), kind, code};
}

namespace {

// One transfer's state, shared with libcurl's callbacks.
struct Transfer {
  const Request* request = nullptr;
  const OnResponse* on_response = nullptr;
  Response current;              // The response whose headers are coming in.
  bool final = false;            // `current` is the final response; on_response has run.
  std::optional<BodySink> sink;  // Where its body goes; nothing: leave it unread.
  bool left_unread = false;      // The transfer was ended on purpose after the headers.
  std::optional<Error> sink_error;
  std::optional<BodyCounter> counter;  // The body's size, against the limits.
  // The time limits, told of every move of the byte counts and of the final headers.
  std::optional<detail::TransferLimits> limits;
  curl_off_t last_down = -1, last_up = -1;  // The byte counts last seen.
  std::optional<Error> expired;             // The limit that ended the transfer.
};

bool isBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (after an interim 1xx response).
    t->current = Response{};
    size_t space = line.find(' ');
    if (space != std::string_view::npos)
      t->current.status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return length;
  }
  if (isBlankLine(line)) {
    if (t->current.status < 200) return length;
    t->current.url = t->request->url;
    t->current.method = t->request->method;
    t->final = true;
    t->limits->GotResponse(std::chrono::steady_clock::now());
    if (*t->on_response) t->sink = (*t->on_response)(t->current);
    if (t->sink) t->counter.emplace(*t->request, t->current);
    if (!t->sink) {
      t->left_unread = true;
      return 0;  // Ends the transfer here.
    }
    return length;
  }
  detail::AddHeaderLine(t->current.headers, line);
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Anything before the final headers (the body of a 1xx) is ignored.
  if (!t->final) return length;
  if (!t->sink) {
    t->left_unread = true;
    return 0;
  }
  size_t keep = 0;
  Status counted = t->counter->Add(length, &keep);
  t->limits->BodyMoved(std::chrono::steady_clock::now(), t->counter->received());
  if (!counted) {
    // What lies within the limit is kept: the body is cut there.
    if (keep > 0) (void)(*t->sink)(data, keep);
    t->sink_error = counted.error();
    return 0;
  }
  if (auto written = (*t->sink)(data, length); !written) {
    t->sink_error = written.error();
    return 0;
  }
  return length;
}

// libcurl's own low-speed check averages over several seconds, so a burst followed by silence
// is noticed late; this one ends the transfer at the request's own limits. libcurl calls it at
// least once a second in every phase of a transfer, also while it waits for a server that sends
// nothing, or headers a byte at a time (which move no count here).
int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  if (down != t->last_down || up != t->last_up) {
    t->last_down = down;
    t->last_up = up;
    t->limits->Moved(now);
  }
  t->expired = t->limits->Expired(now);
  return t->expired ? 1 : 0;
}

// The schemes that libcurl found in the proxy's Proxy-Authenticate headers, named and ordered as
// detail::ProxyAuthSchemes names them. libcurl keeps only the schemes it knows.
std::vector<std::string> authSchemes(unsigned long offered) {
  detail::Headers headers;
  for (const auto& [bit, name] :
       {std::pair{CURLAUTH_BASIC, "Basic"}, std::pair{CURLAUTH_DIGEST, "Digest"},
        std::pair{CURLAUTH_NTLM, "NTLM"}, std::pair{CURLAUTH_NEGOTIATE, "Negotiate"},
        std::pair{CURLAUTH_BEARER, "Bearer"}})
    if ((offered & bit) != 0) headers.emplace_back("Proxy-Authenticate", name);
  return detail::ProxyAuthSchemes(headers);
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void* prepareInBackground(void*) {
  platform::CrashStack crash_stack;
  globalInit();
  return nullptr;
}

long millis(std::chrono::milliseconds ms) { return static_cast<long>(ms.count()); }

}  // namespace

void StartPreparing() {
  // A plain detached thread: nothing waits for it but the first transfer, through the once
  // above. Its signals stay blocked but for its own faults (its CrashStack), so that every
  // signal of this process goes to a thread that expects it.
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return;
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  (void)::pthread_create(&thread, &attributes, prepareInBackground, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::pthread_attr_destroy(&attributes);
}

Expected<Response> detail::SendOnce(const Request& request,
                                    const std::optional<ProxyAddress>& proxy,
                                    const OnResponse& on_response,
                                    std::chrono::steady_clock::time_point started) {
  globalInit();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Fail("cannot start an HTTP transfer");
  struct Cleanup {
    CURL* curl;
    curl_slist* headers = nullptr;
    ~Cleanup() {
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
    }
  } cleanup{curl};

  Transfer t;
  t.request = &request;
  t.on_response = &on_response;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // One exchange: libcurl follows no redirect (its default), Fetch does.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);

  // The proxy is the caller's choice alone: an empty proxy means a direct connection, and the
  // empty no-proxy list keeps libcurl from reading the environment's.
  const std::string proxy_url = proxy ? proxy->Url() : "";
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy_url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  if (proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  }

  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
    curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0')
    curl_easy_setopt(curl, CURLOPT_CAPATH, dir);

  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, millis(request.connect_timeout));
  // Backstops for the progress callback below, which enforces the exact limits (and gives
  // their texts): a second later than it. libcurl's low-speed check (below a byte a second) can
  // see a body that creeps without a silence, which the rate floor ends, so it waits for the
  // floor's window too.
  std::chrono::milliseconds creep = request.stall_timeout;
  if (request.min_rate > 0) creep = std::max(creep, request.rate_window);
  long creep_seconds = static_cast<long>((creep.count() + 999) / 1000) + 1;
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, creep_seconds);
  if (request.total_timeout.count() > 0) {
    // What is left of the whole request's time, which its redirects have used up in part.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        request.total_timeout - (std::chrono::steady_clock::now() - started));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     millis(std::max(left, std::chrono::milliseconds(0))) + 1000L);
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // Only the caller's headers: libcurl's default Accept and Expect are dropped.
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    cleanup.headers = curl_slist_append(cleanup.headers, (name + ": " + value).c_str());
    if (text::EqualFoldAscii(name, "Accept")) has_accept = true;
  }
  if (!has_accept) cleanup.headers = curl_slist_append(cleanup.headers, "Accept:");
  cleanup.headers = curl_slist_append(cleanup.headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.headers);

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // The deadline counts from the whole request's start, the silence from this exchange's.
  t.limits.emplace(request, started);
  t.limits->Moved(std::chrono::steady_clock::now());
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(curl);
  auto curl_error = [&] {
    if (t.expired) return *t.expired;
    // libcurl's own limits are a second later than ours: the one that had run out is named.
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      if (auto expired = t.limits->Expired(std::chrono::steady_clock::now())) return *expired;
    }
    return detail::LibraryError(
        rc, error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(rc));
  };
  if (!t.final) {
    if (rc == CURLE_OK) return Fail("no response from " + request.url);
    long connect_code = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (proxy && connect_code != 0 && connect_code != 200) {
      std::vector<std::string> schemes;
      long offered = 0;
      if (connect_code == 407 &&
          curl_easy_getinfo(curl, CURLINFO_PROXYAUTH_AVAIL, &offered) == CURLE_OK)
        schemes = authSchemes(static_cast<unsigned long>(offered));
      return Fail(ProxyRefusedError(proxy->Authority(), detail::UrlAuthority(request.url),
                                    static_cast<int>(connect_code), schemes));
    }
    return Fail(curl_error());
  }
  Response response = std::move(t.current);
  if (t.left_unread || !t.counter) return response;
  if (rc != CURLE_OK) {
    if (t.sink_error) {
      response.body_error = *t.sink_error;
    } else if (auto whole = t.counter->Finish();
               !whole && !t.expired && rc != CURLE_OPERATION_TIMEDOUT) {
      // A connection that ended early: the same text on both platforms.
      response.body_error = whole.error();
    } else {
      response.body_error = curl_error();
    }
  } else if (auto whole = t.counter->Finish(); !whole) {
    response.body_error = whole.error();
  }
  return response;
}

}  // namespace platform::http
