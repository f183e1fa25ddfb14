#include "tests/support/network.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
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

// One value's line of a registry file: a string, or "name"=- that deletes the value. ASCII only
// (the file is read in the system's code page).
std::string RegFileLine(const std::string& name, const std::optional<std::string>& data) {
  std::string line = "\"" + name + "\"=";
  if (!data) return line + "-\r\n";
  line += '"';
  for (char c : *data) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n')
      throw std::invalid_argument("not a value for a registry file: " + *data);
    if (c == '\\' || c == '"') line += '\\';
    line += c;
  }
  return line + "\"\r\n";
}

}  // namespace

std::string WinePath(const std::string& linux_path) {
  std::string out = "Z:";
  for (char c : linux_path) out += c == '/' ? '\\' : c;
  return out;
}

int RunWine(const std::vector<std::string>& args, std::string* output) {
  Subprocess::Options options;
  options.argv = {WineLoader()};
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
  // One start of the registry editor for the four values: each start of a Windows program
  // costs a Wine process, and a test that routes its runs writes the settings twice.
  std::string text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\";
  text += std::string_view(kInternetSettingsKey).substr(std::string_view("HKCU\\").size());
  text += "]\r\n";
  if (settings.proxy_enable) {
    char line[40];
    std::snprintf(line, sizeof line, "\"ProxyEnable\"=dword:%08x\r\n", *settings.proxy_enable);
    text += line;
  } else {
    text += RegFileLine("ProxyEnable", std::nullopt);
  }
  text += RegFileLine("ProxyServer", settings.proxy_server);
  text += RegFileLine("ProxyOverride", settings.proxy_override);
  text += RegFileLine("AutoConfigURL", settings.auto_config_url);
  static std::atomic<int> files{0};
  const std::string file =
      SuiteTempDir() + "/internet-settings-" + std::to_string(++files) + ".reg";
  WriteFile(file, text);
  std::string out;
  const int status = RunWine({"regedit", "/s", WinePath(file)}, &out);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (status != 0) throw std::runtime_error("wine regedit of the Internet settings failed: " + out);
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
