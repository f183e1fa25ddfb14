#include "platform/net/proxy.h"

#include "platform/base/text.h"

namespace platform::http {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// 1 to 65535 in plain decimal digits, or nothing.
int portNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return 0;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace

std::string ProxyAddress::Authority() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ProxyAddress::Url() const { return "http://" + Authority(); }

Expected<ProxyAddress> ParseProxy(std::string_view text) {
  const std::string_view value = trimmed(text);
  const std::string shown(value);
  std::string_view rest = value;
  if (size_t scheme_end = value.find("://"); scheme_end != std::string_view::npos) {
    if (!text::EqualFoldAscii(value.substr(0, scheme_end), "http"))
      return Fail("proxy " + shown + ": only http proxies are supported");
    rest = value.substr(scheme_end + 3);
  }
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string_view::npos)
    return Fail("proxy " + shown + ": proxy credentials are not supported");
  // "host", "host:port", "[v6]", "[v6]:port"; more than one colon without brackets is an IPv6
  // address without a port.
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    host = authority.substr(1, close == std::string_view::npos ? close : close - 1);
    if (close != std::string_view::npos && close + 1 < authority.size() &&
        authority[close + 1] == ':')
      port = authority.substr(close + 2);
  } else if (size_t colon = authority.find(':');
             colon != std::string_view::npos && authority.find(':', colon + 1) == authority.npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return Fail("proxy " + shown + ": no host");
  ProxyAddress address{text::AsciiLowered(host), 80};
  if (!port.empty()) address.port = portNumber(port);
  if (address.port == 0) return Fail("proxy " + shown + ": not a valid port");
  return address;
}

}  // namespace platform::http
