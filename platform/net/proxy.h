// The address of an HTTP proxy, read from a proxy setting. This is the one reader of proxy
// texts: the code that chooses a proxy keeps its result (Url), and the HTTPS back ends take
// the parsed address from Fetch, never a text. Portable.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::http {

struct ProxyAddress {
  std::string host;  // Lower-case; an IPv6 address without its brackets.
  int port = 80;

  // "host:port", or "[v6]:port": as a CONNECT, WinHTTP and log lines name the proxy.
  std::string Authority() const;
  // "http://host:port": the form that Request::proxy and the routes carry.
  std::string Url() const;
};

// Reads "host", "host:port", "http://host:port" (the scheme in any letter case) or "[v6]:port";
// blanks around it and a path after it ("http://host:port/") are ignored, and no port means 80.
// Fails for another scheme than http (SOCKS and HTTPS proxies are not supported), for
// credentials (none are ever sent), without a host, and for a port that is not 1 to 65535, so
// that a request never silently bypasses the proxy the user asked for.
Expected<ProxyAddress> ParseProxy(std::string_view text);

}  // namespace platform::http
