// HTTPS requests: WinHTTP on Windows, libcurl with OpenSSL on Linux.
//
// The server's certificate is always verified against the system's trusted roots (on Linux the
// system CA bundle, or the file named by SSL_CERT_FILE when set). The proxy is chosen by the
// caller and handed in explicitly; neither back end reads proxy settings of its own.
// Threading: Fetch may run on several tasks at once; each call is independent.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform::http {

struct Request {
  std::string method = "GET";  // "GET", "HEAD" or "POST".
  std::string url;             // https://host[:port]/path
  std::string proxy;           // "http://host:port" of an HTTP proxy (CONNECT), or empty: direct.
  std::vector<std::pair<std::string, std::string>> headers;  // Extra request headers.
  std::string body;                                          // For POST.
  int max_redirects = 10;  // Redirects followed in a row; one more is an error.
  std::chrono::milliseconds connect_timeout{30000};  // Setting up the connection (and TLS).
  std::chrono::milliseconds stall_timeout{60000};    // A transfer that moves no byte this long.
  std::chrono::milliseconds total_timeout{0};        // The whole request; 0: no limit.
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
};

// Takes the body in pieces; a failure it returns ends the transfer (as the response's
// body_error).
using BodySink = std::function<Status(const char* data, size_t size)>;

// Called once the final response's status and headers are in. Returns the sink for the body,
// or nothing to leave the body unread (the transfer then ends without error).
using OnResponse = std::function<std::optional<BodySink>(const Response& response)>;

// Sends the request and follows redirects (https only; a redirect to another scheme is an
// error). Fails when no response arrived (name resolution, connection, proxy, TLS or transport
// error, too many redirects, a time limit). A response whose body then fails (cut short,
// stalled, out of time, or refused by the sink) is returned with body_error set. Without
// on_response the body is left unread.
Expected<Response> Fetch(const Request& request, const OnResponse& on_response = nullptr);

}  // namespace platform::http
