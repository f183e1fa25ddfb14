#include "client/helper/systemproxy/route.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "client/helper/log/log.h"
#include "client/helper/systemproxy/selection.h"
#include "client/helper/systemproxy/systemproxy.h"
#include "platform/base/text.h"
#include "platform/net/autoproxy.h"
#include "platform/net/proxy.h"
#include "platform/sys/registry.h"

namespace systemproxy {

using platform::text::AsciiLowered;

namespace {

// The longest wait for a script's answer (its download and its run); the first answer in a
// process takes about a second under Wine.
constexpr std::chrono::milliseconds kScriptLimit{10000};

// A value from the user's own settings, kept short in a log line.
std::string shown(std::string value) {
  constexpr size_t kLongest = 200;
  if (value.size() > kLongest) value = value.substr(0, kLongest) + "...";
  return value;
}

// The host of a URL, lower-case, without user information or port.
std::string hostOf(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  authority =
      authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  if (!authority.empty() && authority[0] == '[')
    return AsciiLowered(authority.substr(0, authority.find(']') + 1));
  return AsciiLowered(authority.substr(0, authority.find(':')));
}

// One place a script comes from, in the order tried.
struct ScriptSource {
  std::string url;          // Empty: automatic detection.
  std::string description;  // For log lines.
};

std::vector<ScriptSource> sourcesOf(const AutomaticConfiguration& configuration) {
  std::vector<ScriptSource> out;
  if (!configuration.script_url.empty())
    out.push_back({configuration.script_url, "the configuration script " +
                                                 shown(configuration.script_url) + " (from " +
                                                 configuration.script_from + ")"});
  if (configuration.detect)
    out.push_back({"", "automatic detection (from DefaultConnectionSettings)"});
  return out;
}

// The process's routes: read once, asked once per host.
struct Routes {
  std::mutex mutex;
  bool read = false;
  ProxyEnvironment environment;
  AutomaticConfiguration configuration;
  std::map<std::string, Route> by_host;
  std::set<std::string> unusable;  // Script URLs ("" for detection) that gave no script.
};

Routes& routes() {
  static Routes r;
  return r;
}

// True when the environment or the static settings decide every request.
bool environmentDecides(const ProxyEnvironment& environment) {
  return staticProxy().on || !environment.http_proxy.empty() || !environment.https_proxy.empty();
}

// Where the variable that the environment's choice for `url` came from came from.
std::string variableOrigin(const ProxyEnvironment& environment, const std::string& url) {
  const bool https = AsciiLowered(url.substr(0, 6)) == "https:";
  const bool https_variable = https && !environment.https_proxy.empty();
  const std::string name = https_variable ? "https_proxy" : "http_proxy";
  const std::string& value = https_variable ? environment.https_proxy : environment.http_proxy;
  for (const auto& [written, written_value] : staticProxy().written)
    if (written == name && written_value == value) return "the Internet settings";
  return "an inherited variable";
}

}  // namespace

std::vector<std::string> scriptProxies(const std::string& answer) {
  std::vector<std::string> out;
  // Entries are separated by ";" (and, in WinHTTP's form, by spaces too); each is a bare
  // "host:port", or a kind followed by one.
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i <= answer.size(); ++i) {
    const char c = i < answer.size() ? answer[i] : ';';
    if (c == ';' || c == ' ' || c == '\t' || c == ',') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (c == ';' || c == ',') words.push_back(";");
    } else {
      word += c;
    }
  }
  std::string kind;
  for (const std::string& w : words) {
    if (w == ";") {
      if (AsciiLowered(kind) == "direct") out.emplace_back();
      kind.clear();
      continue;
    }
    const std::string lowered = AsciiLowered(w);
    if (kind.empty() &&
        (lowered == "proxy" || lowered == "http" || lowered == "socks" || lowered == "socks4" ||
         lowered == "socks5" || lowered == "https" || lowered == "direct")) {
      kind = w;
      continue;
    }
    const std::string k = AsciiLowered(kind);
    kind.clear();  // One address an entry: the next word begins another.
    if (!(k.empty() || k == "proxy" || k == "http")) continue;
    if (auto proxy = platform::http::ParseProxy(w)) out.push_back(proxy->Url());
  }
  if (out.empty()) out.emplace_back();
  return out;
}

AutomaticConfiguration readAutomaticConfiguration(const std::string& key_path) {
  using platform::registry::Key;
  using platform::registry::Root;
  AutomaticConfiguration out;
  if (auto key = Key::OpenForQuery(Root::kCurrentUser, key_path)) {
    if (auto url = key->GetString("AutoConfigURL"); url && *url && !(*url)->empty()) {
      out.script_url = **url;
      out.script_from = "AutoConfigURL";
    }
  }
  if (auto key = Key::OpenForQuery(Root::kCurrentUser, key_path + "\\Connections")) {
    if (auto bytes = key->GetBinary("DefaultConnectionSettings"); bytes && *bytes) {
      ConnectionSettings settings = parseConnectionSettings(**bytes);
      if (out.script_url.empty() && !settings.script_url.empty()) {
        out.script_url = settings.script_url;
        out.script_from = "DefaultConnectionSettings";
      }
      out.detect = settings.auto_detect;
    }
  }
  return out;
}

Expected<Route> RouteForUrl(const std::string& url) {
  Routes& r = routes();
  std::vector<std::pair<logging::Level, std::string>> lines;  // Logged outside the lock.
  Route route;
  {
    std::lock_guard lock(r.mutex);
    if (!r.read) {
      r.environment = ReadProxyEnvironment();
      if (platform::autoproxy::Supported() && !environmentDecides(r.environment))
        r.configuration = readAutomaticConfiguration(kInternetSettingsKey);
      r.read = true;
    }
    auto proxy = ProxyForUrl(r.environment, url);
    if (!proxy) return Fail(proxy.error());
    route.proxies = {*proxy};
    if (!proxy->empty()) route.origin = variableOrigin(r.environment, url);
    if (environmentDecides(r.environment) || !r.configuration.any()) return route;
    // Loopback hosts and those that an inherited NO_PROXY names stay direct.
    ProxyEnvironment probe{"http://a.invalid:1", "", r.environment.no_proxy};
    if (auto any = ProxyForUrl(probe, url); !any || any->empty()) return route;

    const std::string host = hostOf(url);
    if (auto known = r.by_host.find(host); known != r.by_host.end()) return known->second;
    route.origin = "";
    std::string why;
    for (const ScriptSource& source : sourcesOf(r.configuration)) {
      if (r.unusable.count(source.url) != 0) continue;
      platform::autoproxy::Answer answer =
          platform::autoproxy::ProxiesForUrl(url, source.url, kScriptLimit);
      if (answer.outcome == platform::autoproxy::Answer::Outcome::kAnswered) {
        route.proxies = scriptProxies(answer.proxies);
        route.origin = source.description;
        route.answer = answer.proxies.empty() ? "DIRECT" : answer.proxies;
        route.by_script = true;
        break;
      }
      if (answer.outcome == platform::autoproxy::Answer::Outcome::kNoScript)
        r.unusable.insert(source.url);
      // Detection that finds nothing is what most machines without a proxy see.
      const bool quiet =
          source.url.empty() && answer.outcome == platform::autoproxy::Answer::Outcome::kNoScript;
      lines.emplace_back(quiet ? logging::Level::kInfo : logging::Level::kWarning,
                         "Proxy: " + source.description + " cannot be used for " + host + ": " +
                             answer.error.Text());
    }
    if (!route.by_script) {
      route.proxies = {""};
      if (!lines.empty()) {
        route.origin = "no usable automatic configuration";
        lines.back().second += "; going direct";
      }
    }
    r.by_host[host] = route;
  }
  for (const auto& [level, line] : lines) {
    if (level == logging::Level::kWarning)
      logging::Warning(line);
    else
      logging::Info(line);
  }
  return route;
}

void LogProxyConfiguration() {
  const std::string& key = kInternetSettingsKey;
  if (staticProxy().on) {
    logUnusedAutomaticConfiguration(key);
    return;
  }
  ProxyEnvironment environment = ReadProxyEnvironment();
  if (!environment.http_proxy.empty() || !environment.https_proxy.empty()) {
    logUnusedAutomaticConfiguration(key, "a proxy variable of the environment is");
    return;
  }
  if (!platform::autoproxy::Supported()) {
    logUnusedAutomaticConfiguration(key, "this build follows the environment alone");
    return;
  }
  std::vector<ScriptSource> sources = sourcesOf(readAutomaticConfiguration(key));
  if (sources.empty()) return;
  std::string list;
  for (const ScriptSource& source : sources)
    list += (list.empty() ? "" : ", then ") + source.description;
  logging::Info("Proxy: requests without a static proxy follow " + list);
}

}  // namespace systemproxy
