// What following a proxy configuration script costs a launch of the Windows build under Wine:
// the same cached launch (the crash watch on, up to the client binary's first reply) side by
// side, once with the static proxy of the Internet settings and once with no static proxy and a
// script (served on loopback) that names the same CONNECT proxy, in interleaved rounds. Prints
// the medians, the script's share (the difference), and beside it what one HEAD through that
// proxy costs a process (the floor's HEAD program, timed inside it): the script's share is
// meant to stay below the HEAD. The Linux build follows the environment alone and has no
// script to pay for.
//
// Environment: CORVADESK_ROOT (the source tree; default "."), CORVADESK_BUILD_TAG (build
// folders build/<tag>-windows), CORVADESK_WINE_ARCH (win64: the x64 build, build/<tag>-windows64,
// in a 64-bit prefix), WINEPREFIX (default: a prefix of this run, removed at its end),
// ROUNDS (default 10), SKIP_WINDOWS=1 (nothing to do).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/host.h"
#include "tests/support/loopback.h"
#include "tests/support/network.h"
#include "tests/support/pac_server.h"
#include "tests/support/storage_server.h"
#include "tests/support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Env;
using bench::Median;
using bench::MsSince;
using std::chrono::seconds;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_pac: %s\n", what.c_str());
  std::exit(1);
}

// Runs a command to its end, with the Wine variables; dies when it fails.
e2e::Subprocess::Result Run(const std::vector<std::string>& argv, const e2e::EnvChanges& env) {
  e2e::Subprocess::Options options;
  options.argv = argv;
  options.env = env;
  e2e::Subprocess::Result result = e2e::RunCommand(options, "", seconds(300));
  if (result.timed_out || result.status != 0)
    Die(argv[0] + " failed (status " + std::to_string(result.status) + "): " + result.err);
  return result;
}

// One launch from its start to the client binary's first reply, in milliseconds.
double Launch(const e2e::TestHome& home, const e2e::EnvChanges& env) {
  const auto start = Clock::now();
  e2e::Subprocess host = e2e::StartHost(home, {e2e::BrowserLaunchArgs(), env});
  if (!host.Write(e2e::Frame(bench::kVersionMessage))) Die("the program stopped reading");
  std::optional<std::string> reply = e2e::ReadFrame(host, seconds(60));
  if (reply != bench::kVersionResponse) Die("unexpected first reply: " + reply.value_or("none"));
  const double ms = MsSince(start);
  host.CloseStdin();
  host.Wait(seconds(60));
  return ms;
}

}  // namespace

int main() {
  if (!Env("SKIP_WINDOWS").empty()) return 0;
  const std::string root = fs::absolute(Env("CORVADESK_ROOT", ".")).string();
  const std::string tag = Env("CORVADESK_BUILD_TAG");
  const bench::WineMode mode = bench::TheWineMode();
  const std::string build = root + "/build/" + (tag.empty() ? "" : tag + "-") + mode.preset;
  const int rounds = std::atoi(Env("ROUNDS", "10").c_str());
  if (!fs::exists(build + "/corvadesk-host.exe") || !fs::exists(build + "/bench/floor-head.exe"))
    Die("build " + build + " first (or set SKIP_WINDOWS=1)");

  std::string prefix = Env("WINEPREFIX");
  const bool own_prefix = prefix.empty();
  if (own_prefix) {
    prefix = (fs::temp_directory_path() / "corvadesk-bench-pac-XXXXXX").string();
    if (mkdtemp(prefix.data()) == nullptr) Die("mkdtemp failed");
  }
  const e2e::EnvChanges wine_env = {
      {"WINEPREFIX", prefix}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  e2e::EnvChanges prefix_env = wine_env;
  prefix_env["HOME"] = prefix + "/home";
  fs::create_directories(prefix + "/home");
  if (own_prefix) Run({root + "/scripts/wine-prefix", "300"}, prefix_env);

  e2e::Host().host = build + "/corvadesk-host.exe";
  e2e::Host().sample_client = build + "/tests/sample-client.exe";
  e2e::Host().wine = true;
  e2e::Host().wine_prefix = prefix;
  e2e::Host().wine_arch = mode.arch;
  e2e::Host().tools_dir = build + "/tests";
  e2e::TrustSuiteCaInWine();

  e2e::FakeStorage storage;
  storage.PublishFile(bench::kVersion, e2e::Host().sample_client);
  e2e::ConnectProxy proxy(storage.port());
  e2e::PacServer pac(e2e::PacServer::Answering("PROXY " + proxy.Address()));
  const e2e::InternetSettings static_proxy{1, proxy.Address(), std::nullopt, std::nullopt};
  const e2e::InternetSettings script{0, std::nullopt, std::nullopt, pac.Url()};
  e2e::TestHome home;

  // The first launch downloads the client binary; the ones measured find it cached.
  e2e::SetInternetSettings(static_proxy);
  Launch(home, {});
  std::vector<double> with_static, with_script, heads;
  const std::string url = e2e::FakeStorage::RealUrl(bench::kVersion);
  const std::string rest = url.substr(url.find("://") + 3);
  const std::string host_name = rest.substr(0, rest.find('/'));
  for (int round = 0; round < rounds; ++round) {
    e2e::SetInternetSettings(static_proxy);
    with_static.push_back(Launch(home, {}));
    e2e::SetInternetSettings(script);
    with_script.push_back(Launch(home, {}));
    // The floor's HEAD prints its own time first.
    std::istringstream head(Run({mode.loader, build + "/bench/floor-head.exe", host_name, "443",
                                 rest.substr(rest.find('/')), proxy.Address()},
                                wine_env)
                                .out);
    double ms = 0;
    head >> ms;
    heads.push_back(ms);
  }
  e2e::SetInternetSettings({0, std::nullopt, std::nullopt, std::nullopt});

  const double a = Median(with_static), b = Median(with_script), h = Median(heads);
  std::printf("Windows build under Wine, cached launch to the first reply, median of %d rounds:\n",
              rounds);
  std::printf("  static proxy (Internet settings)     %8.1f ms\n", a);
  std::printf("  configuration script (AutoConfigURL) %8.1f ms\n", b);
  std::printf("  the script's share                   %8.1f ms (%.2fx the static launch)\n", b - a,
              a > 0 ? b / a : 0.0);
  std::printf("  one HEAD through the proxy (floor)   %8.1f ms: the script's share is %.2fx it\n",
              h, h > 0 ? (b - a) / h : 0.0);
  std::printf("  script downloads: %d in %d launches with it\n", pac.Count(), rounds);
  if (own_prefix) {
    e2e::Subprocess::Options kill;
    kill.argv = {mode.server, "-k"};
    kill.env = wine_env;
    (void)e2e::RunCommand(kill, "", seconds(60));
    std::error_code ec;
    fs::remove_all(prefix, ec);
  }
  return 0;
}
