// The route of each request: the proxies it goes through, in order, and where that choice came
// from, for the process-wide HTTP client.
//
// An inherited proxy variable, or the static proxy of the Internet settings (which the start-up
// hook puts into the environment), decides by the rules of selection.h. Where neither names a
// proxy, the Windows build follows the user's automatic configuration, as the browser does: the
// configuration script that the Internet settings name (their "AutoConfigURL", or the script of
// "Connections\DefaultConnectionSettings"), then automatic detection when that value asks for
// it. Each host is asked about once per process and the answer kept. A script that cannot be
// fetched or run sends the request direct, with a log line that says why. Loopback hosts, and
// hosts that an inherited NO_PROXY names, are reached directly. The Linux build keeps to the
// environment. Nothing of a script's answer goes into the environment, so the client binary
// inherits only the static settings.
// Threading: RouteForUrl may be called from any task; one asks the script at a time.
#pragma once

#include <string>
#include <vector>

#include "platform/base/error.h"

namespace systemproxy {

struct Route {
  // "http://host:port" of each proxy, "" for a direct connection; in order, never empty.
  std::vector<std::string> proxies;
  // Where the choice came from, for log lines ("the Internet settings", "an inherited variable",
  // "the configuration script URL (from AutoConfigURL)", "automatic detection"); empty for a
  // direct connection that nothing asked for.
  std::string origin;
  // A script's answer as it came ("DIRECT" for none), when a script decided.
  std::string answer;
  bool by_script = false;
};

Expected<Route> RouteForUrl(const std::string& url);

// The proxies of a script's answer, in WinHTTP's form ("host:port;host:port", or the PAC form
// "PROXY host:port; DIRECT"): each "http://host:port", "" for DIRECT; an empty answer is DIRECT.
// Entries of kinds that this program cannot use (SOCKS, HTTPS proxies) are left out, and an
// answer of nothing but those is DIRECT.
std::vector<std::string> scriptProxies(const std::string& answer);

// Where a script comes from, as the Internet settings under a key name it.
struct AutomaticConfiguration {
  std::string script_url;   // Empty: none.
  std::string script_from;  // "AutoConfigURL" or "DefaultConnectionSettings".
  bool detect = false;      // DefaultConnectionSettings asks for automatic detection.
  bool any() const { return !script_url.empty() || detect; }
};
AutomaticConfiguration readAutomaticConfiguration(const std::string& key_path);

// One info line, once the log file is open, on what requests without a static proxy follow:
// the script (its URL and where it came from) or detection; or, where a static proxy or an
// inherited variable is set, or on Linux, that the automatic configuration named is not used.
void LogProxyConfiguration();

}  // namespace systemproxy
