#include "tests/support/network.h"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "tests/support/host.h"
#include "tests/support/subprocess.h"
#include "tests/support/test_ca.h"

namespace e2e {

namespace {

const char kInternetSettingsKey[] =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

EnvChanges WineEnv() {
  return {{"WINEPREFIX", Host().wine_prefix},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

void RegSet(const std::string& name, const std::string& type, const std::string& data) {
  std::string out;
  if (RunWine({"reg", "add", kInternetSettingsKey, "/v", name, "/t", type, "/d", data, "/f"},
              &out) != 0)
    throw std::runtime_error("wine reg add " + name + " failed: " + out);
}

void RegDelete(const std::string& name) {
  // Deleting a value that is not there fails; that is the state wanted.
  RunWine({"reg", "delete", kInternetSettingsKey, "/v", name, "/f"});
}

}  // namespace

std::string WinePath(const std::string& linux_path) {
  std::string out = "Z:";
  for (char c : linux_path) out += c == '/' ? '\\' : c;
  return out;
}

int RunWine(const std::vector<std::string>& args, std::string* output) {
  Subprocess::Options options;
  options.argv = {"wine"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = WineEnv();
  auto result = RunCommand(options, "", std::chrono::seconds(60));
  if (output != nullptr) *output = result.out + result.err;
  return result.timed_out ? -1 : result.status;
}

EnvChanges TrustEnv() {
  if (Host().wine) {
    TrustSuiteCaInWine();
    return {};
  }
  return {{"SSL_CERT_FILE", SuiteCa().pem_file()}};
}

void TrustSuiteCaInWine() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::string out;
    std::string tool = Host().tools_dir + "/trust_ca.exe";
    if (RunWine({tool, WinePath(SuiteCa().der_file())}, &out) != 0)
      throw std::runtime_error("trust_ca.exe failed: " + out);
  });
}

void SetInternetSettings(const InternetSettings& settings) {
  if (settings.proxy_enable)
    RegSet("ProxyEnable", "REG_DWORD", std::to_string(*settings.proxy_enable));
  else
    RegDelete("ProxyEnable");
  if (settings.proxy_server)
    RegSet("ProxyServer", "REG_SZ", *settings.proxy_server);
  else
    RegDelete("ProxyServer");
  if (settings.proxy_override)
    RegSet("ProxyOverride", "REG_SZ", *settings.proxy_override);
  else
    RegDelete("ProxyOverride");
}

ProxyRoute::ProxyRoute(const ConnectProxy& proxy) {
  env_ = TrustEnv();
  if (Host().wine) {
    SetInternetSettings({1, proxy.Address(), std::nullopt});
    wrote_registry_ = true;
  } else {
    env_["https_proxy"] = proxy.Url();
  }
}

ProxyRoute::ProxyRoute(const std::optional<InternetSettings>& wine_settings,
                       const EnvChanges& env) {
  env_ = TrustEnv();
  if (Host().wine && wine_settings) {
    SetInternetSettings(*wine_settings);
    wrote_registry_ = true;
  }
  for (const auto& [name, value] : env) env_[name] = value;
}

ProxyRoute::~ProxyRoute() {
  if (!wrote_registry_) return;
  try {
    SetInternetSettings({0, std::nullopt, std::nullopt});
  } catch (...) {
    // Nothing to do in a destructor; the next test's settings overwrite these.
  }
}

}  // namespace e2e
