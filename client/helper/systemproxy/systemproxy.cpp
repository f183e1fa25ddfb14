#include "client/helper/systemproxy/systemproxy.h"

#include <cctype>
#include <map>
#include <optional>

#include "client/helper/log/log.h"
#include "platform/base/text.h"
#include "platform/process/environ.h"
#include "platform/sys/registry.h"

namespace systemproxy {

using platform::text::AsciiLowered;

namespace {

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> proxyVariables(const InternetSettings& settings) {
  std::vector<std::pair<std::string, std::string>> out;
  if (settings.proxy_enable == 0) return out;

  // Items are "scheme=address" or an address for every scheme; a later item replaces an earlier
  // one for the same key. Items without an address name nothing and are skipped, so that they
  // cannot blank out a proxy the user set in the environment.
  std::map<std::string, std::string> by_scheme;
  std::optional<std::string> every_scheme;
  const std::string& server = settings.proxy_server;
  for (size_t start = 0; start <= server.size();) {
    size_t end = server.find(';', start);
    if (end == std::string::npos) end = server.size();
    std::string item = Trim(server.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      every_scheme = item;
      continue;
    }
    std::string address = Trim(item.substr(eq + 1));
    if (!address.empty()) by_scheme[AsciiLowered(Trim(item.substr(0, eq)))] = address;
  }
  for (const char* scheme : {"http", "https"}) {
    auto it = by_scheme.find(scheme);
    if (it != by_scheme.end())
      out.emplace_back(std::string(scheme) + "_proxy", it->second);
    else if (every_scheme)
      out.emplace_back(std::string(scheme) + "_proxy", *every_scheme);
  }
  if (!settings.proxy_override.empty()) {
    std::string list = settings.proxy_override;
    for (char& c : list)
      if (c == ';') c = ',';
    out.emplace_back("no_proxy", list);
  }
  return out;
}

ReadSettings readInternetSettings(const std::string& key_path) {
  using platform::registry::Key;
  ReadSettings out;
  auto key = Key::OpenForQuery(platform::registry::Root::kCurrentUser, key_path);
  if (!key) return out;
  auto enable = key->GetDword("ProxyEnable");
  auto server = key->GetString("ProxyServer");
  auto override_list = key->GetString("ProxyOverride");
  if (!enable || !server || !override_list) return out;
  out.ok = true;
  out.settings.proxy_enable = enable->value_or(0);
  out.settings.proxy_server = server->value_or("");
  out.settings.proxy_override = override_list->value_or("");
  return out;
}

namespace {

StaticProxy& mutableStaticProxy() {
  static StaticProxy found;
  return found;
}

}  // namespace

const StaticProxy& staticProxy() { return mutableStaticProxy(); }

void overrideEnvFromKey(const std::string& key_path) {
  ReadSettings read = readInternetSettings(key_path);
  StaticProxy& found = mutableStaticProxy();
  found = StaticProxy{};
  if (!read.ok) return;
  found.on = read.settings.proxy_enable != 0;
  for (const auto& [name, value] : proxyVariables(read.settings)) {
    found.written.emplace_back(name, value);
    // Windows replaces a variable of the same name in any letter case; other systems keep
    // HTTP_PROXY beside http_proxy, so the other spellings go first, to the same effect.
    for (const auto& [existing, old_value] : platform::Environment())
      if (existing != name && AsciiLowered(existing) == name) (void)platform::UnsetEnv(existing);
    // A variable that cannot be set keeps its old value; there is nobody to tell.
    (void)platform::SetEnv(name, value);
  }
}

void OverrideEnvWithSystemProxy() { overrideEnvFromKey(kInternetSettingsKey); }

ConnectionSettings parseConnectionSettings(const std::string& bytes) {
  // Little-endian DWORDs: a version, a change counter, the flags, then three counted strings:
  // the proxy server, the bypass list and the configuration script's URL.
  constexpr std::uint32_t kAutoProxyUrl = 0x04;
  constexpr std::uint32_t kAutoDetect = 0x08;
  size_t at = 0;
  auto dword = [&](std::uint32_t* out) {
    if (bytes.size() - at < 4) return false;
    *out = 0;
    for (int i = 3; i >= 0; --i) *out = (*out << 8) | static_cast<unsigned char>(bytes[at + i]);
    at += 4;
    return true;
  };
  auto text = [&](std::string* out) {
    std::uint32_t length = 0;
    if (!dword(&length) || bytes.size() - at < length) return false;
    *out = bytes.substr(at, length);
    at += length;
    return true;
  };
  ConnectionSettings out;
  std::uint32_t version = 0, counter = 0, flags = 0;
  if (!dword(&version) || !dword(&counter) || !dword(&flags)) return out;
  out.auto_detect = (flags & kAutoDetect) != 0;
  std::string server, bypass, script;
  if ((flags & kAutoProxyUrl) != 0 && text(&server) && text(&bypass) && text(&script)) {
    while (!script.empty() && script.back() == '\0') script.pop_back();
    out.script_url = script;
  }
  return out;
}

void logUnusedAutomaticConfiguration(const std::string& key_path, const std::string& instead) {
  using platform::registry::Key;
  using platform::registry::Root;
  // A value from the user's own settings, kept short in a log line.
  auto shown = [](std::string value) {
    constexpr size_t kLongest = 200;
    if (value.size() > kLongest) value = value.substr(0, kLongest) + "...";
    return value;
  };
  std::vector<std::string> named;
  if (auto key = Key::OpenForQuery(Root::kCurrentUser, key_path)) {
    if (auto url = key->GetString("AutoConfigURL"); url && *url && !(*url)->empty())
      named.push_back("AutoConfigURL " + shown(**url));
  }
  if (auto key = Key::OpenForQuery(Root::kCurrentUser, key_path + "\\Connections")) {
    if (auto bytes = key->GetBinary("DefaultConnectionSettings"); bytes && *bytes) {
      ConnectionSettings settings = parseConnectionSettings(**bytes);
      if (!settings.script_url.empty())
        named.push_back("the configuration script " + shown(settings.script_url) +
                        " of DefaultConnectionSettings");
      if (settings.auto_detect) named.push_back("automatic detection");
    }
  }
  if (named.empty()) return;
  std::string list;
  for (const std::string& item : named) list += (list.empty() ? "" : ", ") + item;
  logging::Info("The Internet settings name an automatic proxy configuration, which is not used (" +
                instead + "): " + list);
}

}  // namespace systemproxy
