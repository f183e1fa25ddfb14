// What a server or a proxy answers, and what the user's registry holds, on arbitrary bytes: the
// header block and its authentication schemes, a redirect's Location, a CONNECT's status line,
// and the connection settings of the Internet settings. None may crash, and each keeps its shape.
#include "client/helper/systemproxy/systemproxy.h"
#include "platform/net/http_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  using namespace platform::http::detail;

  Headers headers = ParseRawHeaders(input);
  // Lines end at CRLF: no name holds one, or the colon that ends it.
  for (const auto& [name, value] : headers)
    if (name.find("\r\n") != std::string::npos || name.find(':') != std::string::npos)
      __builtin_trap();
  for (const std::string& scheme : ProxyAuthSchemes(headers)) {
    // A scheme is one token: never empty, never holding a separator.
    if (scheme.empty() || scheme.find_first_of(" \t,=\"") != std::string::npos) __builtin_trap();
  }

  if (auto status = ConnectStatus(input); status && (*status < 0 || *status > 999))
    __builtin_trap();

  const std::string base = "https://storage.example:8443/a/b/c?q";
  std::string resolved = ResolveLocation(base, input);
  // Without a scheme of its own, a Location stays on the base's origin.
  const size_t scheme = input.find("://");
  if ((scheme == std::string::npos || scheme >= input.find_first_of("/?")) &&
      input.rfind("//", 0) != 0 && resolved.rfind("https://storage.example:8443/", 0) != 0)
    __builtin_trap();

  systemproxy::ConnectionSettings settings = systemproxy::parseConnectionSettings(input);
  if (settings.script_url.size() > input.size()) __builtin_trap();
  return 0;
}
