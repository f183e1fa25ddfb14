// HTTPS requests: WinHTTP on Windows, libcurl with OpenSSL on Linux.
//
// The server's certificate is always verified against the system's trusted roots (on Linux the
// system CA bundle, or the file named by SSL_CERT_FILE when set). The proxy is chosen by the
// caller and handed in explicitly; neither back end reads proxy settings of its own.
//
// The time limits and the body's size limits are enforced by this layer itself, not left to the
// back end: a request that runs out of time ends at its limit even when the server drips its
// headers or its body, a body that crawls below its rate floor ends, and a body never grows past
// its limit.
// Threading: Fetch may run on several tasks at once; each call is independent. On Windows the
// callbacks run on a task of the request's own while the calling task waits; they are never
// called once Fetch has returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace platform::http {

struct Request {
  std::string method = "GET";  // "GET", "HEAD" or "POST".
  std::string url;             // https://host[:port]/path
  std::string proxy;           // "http://host:port" of an HTTP proxy (CONNECT), or empty: direct.
  std::vector<std::pair<std::string, std::string>> headers;  // Extra request headers.
  std::string body;                                          // For POST.
  int max_redirects = 10;  // Redirects followed in a row; one more is an error.
  std::chrono::milliseconds connect_timeout{30000};  // Setting up the connection (and TLS).
  // No byte of the body moved this long, or no response this long after the start: the whole
  // wait for the response's headers counts as one silence, since not every back end shows
  // headers that arrive a byte at a time.
  std::chrono::milliseconds stall_timeout{60000};
  std::chrono::milliseconds total_timeout{0};  // The whole request; 0: no limit.
  // A body that brings fewer than `min_rate` bytes a second, on average over any stretch of
  // `rate_window` within it, ends there; 0 for either: no floor. Unlike the total limit, this ends
  // a body that crawls without ending one that is merely long.
  std::uint64_t min_rate = 0;
  std::chrono::milliseconds rate_window{0};
  // The body's length when the caller knows it beforehand (from a HEAD), for a body of a 2xx
  // answer that names no length of its own (chunked, or ended by the close): ending short of it,
  // or running past it, is a body error. A body that names its length is judged by that alone.
  std::optional<std::uint64_t> body_size;
  // A body longer than this is a body error; the transfer ends there.
  std::uint64_t max_body_size = std::numeric_limits<std::uint64_t>::max();
};

struct Response {
  int status = 0;
  std::string method;  // The method of the request that produced it.
  std::string url;     // The URL that produced this (final) response.
  std::vector<std::pair<std::string, std::string>> headers;  // All headers, in order.
  // Set when the response arrived but its body could not be read or stored whole.
  std::optional<Error> body_error;

  // How often a header occurs, names compared without regard to case.
  size_t HeaderCount(std::string_view name) const;
  // The first value of a header, or nothing.
  std::optional<std::string> Header(std::string_view name) const;
  // The first Content-Length, when it is a plain decimal number (of at most 19 digits).
  std::optional<std::uint64_t> ContentLength() const;
};

// Takes the body in pieces; a failure it returns ends the transfer (as the response's
// body_error).
using BodySink = std::function<Status(const char* data, size_t size)>;

// Called once the final response's status and headers are in. Returns the sink for the body,
// or nothing to leave the body unread (the transfer then ends without error).
using OnResponse = std::function<std::optional<BodySink>(const Response& response)>;

// Sends the request and follows redirects: a 301, 302, 303, 307 or 308 with a Location, the
// Location resolved against the URL it answered, https only (a redirect to another scheme is an
// error), at most `max_redirects` in a row. A POST answered with 301, 302 or 303 goes on as a
// GET without its body; any other method, HEAD among them, stays as it is. Fails when no
// response arrived (name resolution, connection, proxy, TLS or transport error, too many
// redirects, a time limit). A response whose body then fails (cut short, stalled, out of time,
// or refused by the sink) is returned with body_error set. Without on_response the body is left
// unread. The time limits span the whole request, its redirects included; the silence starts
// again with each redirect's request.
Expected<Response> Fetch(const Request& request, const OnResponse& on_response = nullptr);

// Starts getting the back end ready on a task of its own, so that the process's other set-up
// overlaps it: on Linux loading libcurl and its libraries (about 30 of them) and setting it up;
// nothing on Windows (see http_windows.cpp). The first Fetch waits for what is still under way. For
// a process that is about to make requests: one that makes none pays for the load all the same, and
// should end only through ExitNow while the task may still run (exit handlers that clean up a
// library must not meet its set-up). Returns at once; when no task can be started, the first Fetch
// does the work as it would without this.
void StartPreparing();

// True for the failure of a request, or of a body, that ran out of time (any of the limits).
bool TimedOut(const Error& error);

namespace detail {
// The error of a back end's own code, with its text: a time-out and a failed connection are
// errors of their kinds, any other code the library's.
Error LibraryError(long code, std::string text);
}  // namespace detail

// The texts of the failures this layer finds itself, the same on both platforms.
Error StallError(std::chrono::milliseconds limit, bool got_response);
Error DeadlineError(std::chrono::milliseconds limit);
Error SlowBodyError(std::uint64_t min_rate, std::chrono::milliseconds window);
// `proxy`: the proxy that answered ("host:port"); `schemes`: for a 407, the authentication
// schemes that it offers (Proxy-Authenticate).
Error ProxyRefusedError(const std::string& proxy, const std::string& authority, int status,
                        const std::vector<std::string>& schemes = {});
// True for the failure of a request that a proxy refused to tunnel (ProxyRefusedError).
bool ProxyRefused(const Error& error);

// True for a failure to reach the proxy or server at all (refused, unreachable, a name that does
// not resolve): nothing was sent, so another route may be tried.
bool ConnectFailed(const Error& error);

// Told of each proxy of a route given up, with its failure, before the next is tried.
using OnNext = std::function<void(const std::string& proxy, const Error& error)>;

// Fetch along a route: the proxies in their order ("" for a direct connection), the next one
// tried only when the one before could not be connected to. `on_next` (when given) is told of
// each proxy given up. The request's own proxy is ignored; an empty route is a direct one. Every
// redirect goes along the same route.
Expected<Response> FetchAlong(const std::vector<std::string>& proxies, Request request,
                              const OnResponse& on_response = nullptr,
                              const OnNext& on_next = nullptr);

// The route of a URL, as FetchAlong takes one; a failure ends the request with it.
using RouteFor = std::function<Expected<std::vector<std::string>>(const std::string& url)>;

// FetchAlong with the route chosen for each URL of the request: its own, then each redirect's,
// asked just before that URL is requested.
Expected<Response> FetchRouted(const RouteFor& route_for, Request request,
                               const OnResponse& on_response = nullptr,
                               const OnNext& on_next = nullptr);

// Counts a body against the response's own Content-Length (or, when it names none, the length
// known beforehand) and the ceiling; both back ends feed their bodies through it.
class BodyCounter {
 public:
  BodyCounter(const Request& request, const Response& response);
  // Counts a piece; fails when it runs past a limit. `*keep` is how much of it lies within the
  // limit: the body is cut there.
  Status Add(size_t size, size_t* keep);
  // At the body's end: fails when it is shorter than the length it must have.
  Status Finish() const;
  std::uint64_t received() const { return received_; }

 private:
  std::optional<std::uint64_t> expected_;  // The length the body must have, when known.
  std::uint64_t limit_;                    // More than this is an error.
  std::uint64_t received_ = 0;
};

}  // namespace platform::http
