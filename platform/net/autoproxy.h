// The system's automatic proxy configuration: a configuration script (a PAC file), named or
// found by automatic detection, run for one URL. Windows: WinHTTP downloads and runs the script
// (WinHttpGetProxyForUrl). Elsewhere it is not supported.
// Threading: ProxiesForUrl may be called from any task; calls are serialised inside.
#pragma once

#include <chrono>
#include <string>

#include "platform/base/error.h"

namespace platform::autoproxy {

// True where scripts can be run (Windows).
bool Supported();

struct Answer {
  enum class Outcome {
    kAnswered,  // `proxies` holds the script's answer.
    kNoScript,  // The script could not be fetched, or detection found none.
    kFailed,    // The script could not be run, or its answer could not be had.
  } outcome = Outcome::kFailed;
  // The proxies the script named, in WinHTTP's form ("host:port;host:port"); empty for DIRECT.
  std::string proxies;
  Error error;  // Why, when not answered.
};

// The script's answer for `url`. `script_url` empty: automatic detection (DHCP, then DNS).
// Returns within `limit`, whatever the script's server does.
Answer ProxiesForUrl(const std::string& url, const std::string& script_url,
                     std::chrono::milliseconds limit);

}  // namespace platform::autoproxy
