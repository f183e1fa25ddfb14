#include "client/helper/systemproxy/selection.h"

#include <cctype>
#include <optional>

#include "platform/base/text.h"
#include "platform/net/proxy.h"
#include "platform/process/environ.h"

namespace systemproxy {

using platform::text::AsciiLowered;

namespace {

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// An authority "host", "host:port", "[v6]" or "[v6]:port" split into host (lower-case, without
// brackets) and port text (empty when absent).
void SplitHostPort(const std::string& authority, std::string* host, std::string* port) {
  port->clear();
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    *host = AsciiLowered(
        authority.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
      *port = authority.substr(close + 2);
    return;
  }
  size_t colon = authority.find(':');
  // More than one colon: an IPv6 address without brackets and without a port.
  if (colon != std::string::npos && authority.find(':', colon + 1) == std::string::npos) {
    *host = AsciiLowered(authority.substr(0, colon));
    *port = authority.substr(colon + 1);
  } else {
    *host = AsciiLowered(authority);
  }
}

bool IsIpv4(const std::string& host) {
  int parts = 0;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    std::string part =
        host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!AllDigits(part) || part.size() > 3 || std::stoi(part) > 255) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool IsIpLiteral(const std::string& host) {
  return IsIpv4(host) || host.find(':') != std::string::npos;
}

bool IsLoopback(std::string host) {
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost") return true;
  if (IsIpv4(host)) return host.rfind("127.", 0) == 0;
  return host == "::1" || host == "0:0:0:0:0:0:0:1";
}

// The first non-empty value among the spellings of a variable's name.
std::string Variable(const std::string& upper) {
  const std::string lower = AsciiLowered(upper);
  if (auto v = platform::GetEnv(upper); v && !v->empty()) return *v;
  if (auto v = platform::GetEnv(lower); v && !v->empty()) return *v;
  for (const auto& [name, value] : platform::Environment())
    if (AsciiLowered(name) == lower && !value.empty()) return value;
  return "";
}

}  // namespace

ProxyEnvironment ReadProxyEnvironment() {
  return ProxyEnvironment{Variable("HTTP_PROXY"), Variable("HTTPS_PROXY"), Variable("NO_PROXY")};
}

bool matchesNoProxy(const std::string& no_proxy, const std::string& raw_host) {
  std::string host = raw_host;
  if (!host.empty() && host.back() == '.') host.pop_back();
  for (size_t start = 0; start <= no_proxy.size();) {
    size_t end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string entry = AsciiLowered(Trim(no_proxy.substr(start, end - start)));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string entry_host, port;
    SplitHostPort(entry, &entry_host, &port);
    while (!entry_host.empty() && entry_host.front() == '.') entry_host.erase(0, 1);
    if (!entry_host.empty() && entry_host.back() == '.') entry_host.pop_back();
    if (entry_host.empty()) continue;
    if (host == entry_host) return true;
    // Hosts under the entry; addresses have no hosts under them.
    if (!IsIpLiteral(host) && host.size() > entry_host.size() &&
        host.compare(host.size() - entry_host.size(), entry_host.size(), entry_host) == 0 &&
        host[host.size() - entry_host.size() - 1] == '.')
      return true;
  }
  return false;
}

Expected<std::string> ProxyForUrl(const ProxyEnvironment& environment, const std::string& url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return Fail(url + ": not an absolute URL");
  std::string scheme = AsciiLowered(url.substr(0, scheme_end));
  std::string rest = url.substr(scheme_end + 3);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  authority =
      authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  std::string host, port;
  SplitHostPort(authority, &host, &port);

  std::string proxy = environment.http_proxy;
  if (scheme == "https" && !environment.https_proxy.empty()) proxy = environment.https_proxy;
  if (Trim(proxy).empty()) return std::string();
  if (IsLoopback(host) || matchesNoProxy(environment.no_proxy, host)) return std::string();
  auto address = platform::http::ParseProxy(proxy);
  if (!address) return Fail(address.error());
  return address->Url();
}

}  // namespace systemproxy
