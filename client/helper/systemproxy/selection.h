// How the process-wide HTTP client chooses a proxy for a request from the environment:
//
// - For an https URL, HTTPS_PROXY, and when that is empty, HTTP_PROXY; for an http URL,
//   HTTP_PROXY. Names in any letter case. No value: a direct connection.
// - Loopback hosts ("localhost", 127.0.0.0/8, ::1) and hosts matched by NO_PROXY are reached
//   directly. NO_PROXY is a comma-separated list compared without regard to case, ports
//   ignored; an entry matches the host itself and every host under it (with or without a
//   leading dot); a single "*" matches every host; no other wildcard is understood.
// - A value without a scheme (host:port) is an HTTP proxy at that address.
#pragma once

#include <string>

#include "platform/base/error.h"

namespace systemproxy {

// The three variables, as found in the environment.
struct ProxyEnvironment {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
};

// Reads the variables, preferring the upper-case spelling, then the lower-case one, then any
// other (a variable that is set but empty counts as absent).
ProxyEnvironment ReadProxyEnvironment();

// The proxy for a request to `url`: "http://host:port", or "" for a direct connection. Fails
// for a proxy value that cannot be used (another scheme than http, credentials, no host), so
// that a request never silently bypasses the proxy the user asked for.
Expected<std::string> ProxyForUrl(const ProxyEnvironment& environment, const std::string& url);

// True when NO_PROXY's list names this host (lower-case, without port).
bool matchesNoProxy(const std::string& no_proxy, const std::string& host);

}  // namespace systemproxy
