// How a run of the program under test reaches the loopback servers under the real host names,
// with the program unchanged: it trusts the suite's CA and sends its requests through a
// ConnectProxy, configured the way a user would configure the system.
//
// - Linux: the run's environment: https_proxy=http://127.0.0.1:PORT and SSL_CERT_FILE=<CA file>.
// - Wine: the CA is added once to the prefix's Root store (tests/wine_tools/trust_ca.exe), and
//   the proxy is set in the prefix's Internet settings (ProxyEnable, ProxyServer, ProxyOverride
//   under HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings), which the
//   program copies into its environment at start-up.
//
// Example:
//   e2e::FakeStorage storage;
//   e2e::ConnectProxy proxy(storage.port());
//   e2e::ProxyRoute route(proxy);
//   auto result = e2e::RunHost(home, {e2e::BrowserLaunchArgs(), route.Env()}, input);
//
// Only one ProxyRoute (or InternetSettings write) may be in force at a time under Wine: the
// prefix's registry is shared by the whole suite.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tests/support/connect_proxy.h"

namespace e2e {

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The environment that makes a run trust the suite's CA: SSL_CERT_FILE on Linux; under Wine
// nothing (the prefix trusts it, see TrustSuiteCaInWine), apart from the Wine variables.
EnvChanges TrustEnv();

// Adds SuiteCa() to the Wine prefix's Root store; once per process, later calls return at once.
// Throws when it fails. Wine runs only.
void TrustSuiteCaInWine();

// Values of the prefix's Internet settings; nothing deletes the value.
struct InternetSettings {
  std::optional<std::uint32_t> proxy_enable;
  std::optional<std::string> proxy_server;
  std::optional<std::string> proxy_override;
  std::optional<std::string> auto_config_url;  // "AutoConfigURL": a configuration script.
};
// Writes the values into the Wine prefix's registry, in one registry file that the registry
// editor imports (wine regedit /s). Wine runs only.
void SetInternetSettings(const InternetSettings& settings);

// For one test: the program's HTTPS goes through `proxy`, and the suite's CA is trusted.
// Under Wine the Internet settings stay in force until destruction, which deletes them again.
class ProxyRoute {
 public:
  explicit ProxyRoute(const ConnectProxy& proxy);
  // Routes of the test's own: Internet settings written under Wine (ignored on Linux), and
  // variables for the run on both (Wine passes them to the program, as if the user had set
  // them before it started).
  ProxyRoute(const std::optional<InternetSettings>& wine_settings, const EnvChanges& env);
  ~ProxyRoute();
  ProxyRoute(const ProxyRoute&) = delete;
  ProxyRoute& operator=(const ProxyRoute&) = delete;

  // The environment to add to the run (HostRun::env).
  const EnvChanges& Env() const { return env_; }

 private:
  EnvChanges env_;
  bool wrote_registry_ = false;
};

// A Linux path as the Windows program sees it under Wine (Z:\...).
std::string WinePath(const std::string& linux_path);

// Runs a Windows program of the suite's prefix (wine <args...>); returns its exit status.
int RunWine(const std::vector<std::string>& args, std::string* output = nullptr);

}  // namespace e2e
