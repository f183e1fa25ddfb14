// Asks the Windows build's proxy routing (systemproxy/route.h) for the route of each URL, as a
// launch would, in the prefix's Internet settings, and prints one line each: "route " and the
// proxies in order ("direct" for a direct connection) joined by ",", then " | " and where the
// route came from, then " | " and the script's answer. It makes no request of its own beyond the
// script's download, so routes that go direct to the real host names can be checked without
// leaving loopback. The log lines go to LOG_FILE (a path of this machine, its folder created).
// Usage: route_probe.exe LOG_FILE URL...
#include <string>

#include "client/helper/log/log.h"
#include "client/helper/systemproxy/route.h"
#include "client/helper/systemproxy/systemproxy.h"
#include "platform/base/stream.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  platform::InitArguments(argc, argv);
  const std::vector<std::string>& args = platform::Arguments();
  if (args.size() < 2) return 2;
  // As the program's start-up does: the static settings first, the log, then the routes.
  systemproxy::OverrideEnvWithSystemProxy();
  auto log = logging::InitLogger(args[1], "info");
  systemproxy::LogProxyConfiguration();
  std::string text;
  for (size_t i = 2; i < args.size(); ++i) {
    auto route = systemproxy::RouteForUrl(args[i]);
    if (!route) {
      text += "error " + route.error().Text() + "\n";
      continue;
    }
    std::string proxies;
    for (const std::string& proxy : route->proxies)
      proxies += (proxies.empty() ? "" : ",") + (proxy.empty() ? std::string("direct") : proxy);
    text += "route " + proxies + " | " + route->origin + " | " + route->answer + "\n";
  }
  (void)platform::WriteAll(platform::StdOut(), text);
  logging::CloseLogger(std::move(log), false);
  return 0;
}
