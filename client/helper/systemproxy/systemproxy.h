// The proxy set-up: the user's static proxy settings from the Windows Internet settings are
// copied into the process environment at start-up, where the process-wide HTTP client (and every
// child process) finds them. See selection.h for how the client chooses a proxy from them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace systemproxy {

// The user's Internet settings, below HKEY_CURRENT_USER.
inline constexpr char kInternetSettingsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The registry values that matter, as read (a value that does not exist reads as 0 or empty).
struct InternetSettings {
  std::uint32_t proxy_enable = 0;  // "ProxyEnable": the static proxy is on when not 0.
  std::string proxy_server;        // "ProxyServer": "host:port" or "http=a:80;https=b:443;...".
  std::string proxy_override;      // "ProxyOverride": addresses that bypass it, ";"-separated.
};

// The environment variables that these settings call for, in the order they are written:
// "http_proxy", "https_proxy", "no_proxy", each only when it has a value; none when the static
// proxy is off.
std::vector<std::pair<std::string, std::string>> proxyVariables(const InternetSettings& settings);

// Reads the settings of a key; nothing when the static proxy must stay off (the key cannot be
// opened, a value has another type).
struct ReadSettings {
  bool ok = false;
  InternetSettings settings;
};
ReadSettings readInternetSettings(const std::string& key_path);

// Reads HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings and writes
// the variables of proxyVariables (replacing variables of the same name in any letter case on
// Windows). Never fails outwardly and logs nothing: it runs before the log file is open. The
// start-up hook calls it once per process, before anything else of the program runs.
void OverrideEnvWithSystemProxy();

// The same for another key (tests).
void overrideEnvFromKey(const std::string& key_path);

// What the start-up hook found in this process: whether the static proxy is on ("ProxyEnable"),
// and the variables it wrote. Off and nothing before it ran.
struct StaticProxy {
  bool on = false;
  std::vector<std::pair<std::string, std::string>> written;
};
const StaticProxy& staticProxy();

// What the binary "DefaultConnectionSettings" value (below the settings' "Connections" key) says
// about automatic configuration: its auto-detect flag, and its configuration script's URL when
// its flag is on. Both empty for bytes too short or damaged.
struct ConnectionSettings {
  bool auto_detect = false;
  std::string script_url;
};
ConnectionSettings parseConnectionSettings(const std::string& bytes);

// Logs one info line when the settings under `key_path` name an automatic proxy configuration
// (their "AutoConfigURL", or the script or the auto-detection of their
// "Connections\DefaultConnectionSettings") that is not used, and what is used instead
// (`instead`, "only the static proxy is" by default), so that a failure behind a corporate proxy
// says why; a value that cannot be read names none. Called once the log file is open, by
// LogProxyConfiguration (route.h).
void logUnusedAutomaticConfiguration(const std::string& key_path,
                                     const std::string& instead = "only the static proxy is");

}  // namespace systemproxy
