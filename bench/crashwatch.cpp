// What the crash watch adds to a launch: every browser launch is two processes, the watcher and
// its copy. Measures whole launches (start to exit) of a browser launch that fails its handshake
// (status 3, no network, the default build without a key), with the watch and without it (the
// marker variable set, as in a watched copy), alternating, natively and under Wine.
//
// Environment: CORVADESK_ROOT (the source tree; default "."), CORVADESK_BUILD_TAG (build folders
// build/<tag>-linux and build/<tag>-windows, as scripts/test uses them), SKIP_WINDOWS=1 to skip
// the Wine runs, WINEPREFIX (default: a prefix of this run, removed at its end),
// CORVADESK_WINE_ARCH (win64: the x64 build, build/<tag>-windows64, in a 64-bit prefix).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "bench/common.h"
#include "tests/support/host.h"
#include "tests/support/subprocess.h"

namespace {

using bench::Clock;
using bench::Env;
namespace fs = std::filesystem;

struct Stats {
  double median = 0;
  double mean = 0;
  double p90 = 0;
};

Stats Summarize(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Stats s;
  s.median = ms[ms.size() / 2];
  s.mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
  s.p90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
  return s;
}

// One launch, in milliseconds; the status is checked so that a broken build measures nothing.
double Launch(const e2e::Subprocess::Options& options) {
  const std::string input = e2e::Frame(R"({"command":"version"})");
  auto start = Clock::now();
  auto result = e2e::RunCommand(options, input, std::chrono::seconds(60));
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (result.status != 3) {
    std::fprintf(stderr, "unexpected status %d: %s\n", result.status, result.err.c_str());
    std::exit(1);
  }
  return ms;
}

void Measure(const char* label, e2e::Subprocess::Options options, int rounds) {
  e2e::Subprocess::Options unwatched = options;
  unwatched.env["CORVADESK_CRASH_WATCH"] = "benchmark";
  for (int i = 0; i < 3; ++i) {  // Warm the caches (and Wine's server) first.
    Launch(options);
    Launch(unwatched);
  }
  std::vector<double> with, without;
  for (int i = 0; i < rounds; ++i) {
    with.push_back(Launch(options));
    without.push_back(Launch(unwatched));
  }
  Stats w = Summarize(with);
  Stats wo = Summarize(without);
  std::printf("%s, %d launches each (ms):\n", label, rounds);
  std::printf("  %-18s median %7.2f  mean %7.2f  p90 %7.2f\n", "without the watch", wo.median,
              wo.mean, wo.p90);
  std::printf("  %-18s median %7.2f  mean %7.2f  p90 %7.2f\n", "with the watch", w.median, w.mean,
              w.p90);
  std::printf("  the watch adds %.2f ms a launch (median), ratio %.2f\n", w.median - wo.median,
              w.median / wo.median);
}

}  // namespace

int main() {
  const std::string root = fs::absolute(Env("CORVADESK_ROOT", ".")).string();
  const std::string tag = Env("CORVADESK_BUILD_TAG");
  const std::string prefix = tag.empty() ? "" : tag + "-";
  const std::string linux_host = root + "/build/" + prefix + "linux/corvadesk-host";
  const bench::WineMode mode = bench::TheWineMode();
  const std::string windows_host = root + "/build/" + prefix + mode.preset + "/corvadesk-host.exe";
  const std::vector<std::string> launch_args = {
      "chrome-extension://pjhcnaoblgemdkfipbachnolgjedmkfa/"};

  std::string home = (fs::temp_directory_path() / "corvadesk-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 1;

  e2e::Subprocess::Options native;
  native.argv = {linux_host};
  native.argv.insert(native.argv.end(), launch_args.begin(), launch_args.end());
  native.env["HOME"] = home;
  Measure("Linux", native, 40);

  if (Env("SKIP_WINDOWS").empty() && fs::exists(windows_host)) {
    std::string wine_prefix = Env("WINEPREFIX");
    bool own_prefix = wine_prefix.empty();
    if (own_prefix) wine_prefix = home + "/wine";
    e2e::Subprocess::Options wine_env;
    wine_env.env = {{"WINEPREFIX", wine_prefix},
                    {"WINEDEBUG", "-all"},
                    {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    auto wine_tool = [&](std::vector<std::string> argv) {
      e2e::Subprocess::Options o = wine_env;
      o.argv = std::move(argv);
      e2e::RunCommand(o, "", std::chrono::seconds(120));
    };
    // The prefix is made ready, and its persistent server started, as the tests do it: the
    // boot's own server must end first, or the persistent one does not start.
    e2e::Subprocess::Options ready = wine_env;
    ready.argv = {root + "/scripts/wine-prefix", "300"};
    ready.env["HOME"] = home;
    if (e2e::RunCommand(ready, "", std::chrono::seconds(300)).status != 0) {
      std::fprintf(stderr, "bench_crashwatch: the Wine prefix could not be made ready\n");
      return 1;
    }
    e2e::Subprocess::Options wine = wine_env;
    wine.argv = {mode.loader, windows_host};
    wine.argv.insert(wine.argv.end(), launch_args.begin(), launch_args.end());
    wine.argv.push_back("--parent-window=0");
    Measure(mode.arch == "win64" ? "Windows x64 build under Wine" : "Windows build under Wine",
            wine, 15);
    if (own_prefix) wine_tool({mode.server, "-k"});
  }

  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
