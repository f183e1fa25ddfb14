// The Internet settings parser and the proxy selection on arbitrary values: variables with
// values only, and for every URL a direct connection, an http proxy, or a clear refusal.
#include "client/helper/systemproxy/selection.h"
#include "client/helper/systemproxy/systemproxy.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  // Pieces separated by NUL: ProxyServer, ProxyOverride, then a URL.
  std::string pieces[3];
  size_t k = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && k < 2) {
      ++k;
    } else {
      pieces[k] += static_cast<char>(data[i]);
    }
  }
  systemproxy::InternetSettings settings{1, pieces[0], pieces[1]};
  std::string http, https, no_proxy;
  for (const auto& [name, value] : systemproxy::proxyVariables(settings)) {
    if (value.empty()) __builtin_trap();  // A variable is only ever written with a value.
    if (name == "http_proxy")
      http = value;
    else if (name == "https_proxy")
      https = value;
    else if (name == "no_proxy")
      no_proxy = value;
    else
      __builtin_trap();
  }
  systemproxy::ProxyEnvironment environment{http, https, no_proxy};
  for (const std::string& url : {pieces[2], std::string("https://storage.googleapis.com/x"),
                                 std::string("https://localhost:8443/")}) {
    auto proxy = systemproxy::ProxyForUrl(environment, url);
    if (proxy && !proxy->empty() && proxy->rfind("http://", 0) != 0) __builtin_trap();
    if (!proxy && proxy.error().text.empty()) __builtin_trap();
  }
  return 0;
}
