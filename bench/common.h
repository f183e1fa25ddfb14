// What the benchmarks share: settings from the environment, the Wine mode, timing and medians,
// and the version message that a launch starts with.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline constexpr char kVersion[] = "1.0.0";
inline const std::string kVersionMessage = R"({"command":"version","expected":"1.0.0"})";
inline const std::string kVersionResponse = R"({"version":"1.0.0"})";

// A setting from the environment, or `fallback` when it is unset or empty.
inline std::string Env(const char* name, const std::string& fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// How Windows programs run here, from CORVADESK_WINE_ARCH as scripts/wine-mode.sh reads it:
// "win32" (the default) the 32-bit build under `wine`; "win64" the x64 build (preset windows64)
// in a 64-bit prefix, for machines that run no 32-bit code, the 64-bit loader and server called
// directly. The variables of the mode's prefix go into this process's environment, so that
// every Wine program it starts (Wine's own tools and scripts/wine-prefix too) inherits them.
struct WineMode {
  std::string arch;    // win32 or win64
  std::string loader;  // The command that runs a Windows program.
  std::string server;  // The prefix's server, for its -k at the end.
  std::string preset;  // The build folder of the Windows programs: windows or windows64.
};

inline WineMode TheWineMode() {
  WineMode mode;
  mode.arch = Env("CORVADESK_WINE_ARCH", "win32");
  if (mode.arch == "win32") {
    mode.loader = "wine";
    mode.server = "wineserver";
    mode.preset = "windows";
    setenv("WINEARCH", "win32", 1);
  } else if (mode.arch == "win64") {
    mode.loader = "/usr/lib/wine/wine64";
    mode.server = "/usr/lib/wine/wineserver64";
    mode.preset = "windows64";
    setenv("WINELOADER", mode.loader.c_str(), 1);
    setenv("WINESERVER", mode.server.c_str(), 1);
    setenv("WINEARCH", "win64", 1);
  } else {
    std::fprintf(stderr, "CORVADESK_WINE_ARCH is win32 or win64, not \"%s\"\n", mode.arch.c_str());
    std::exit(2);
  }
  setenv("CORVADESK_WINE_ARCH", mode.arch.c_str(), 1);
  return mode;
}

inline double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The value below which a given share of the values lie (0.25: the lower quartile), taken from
// the sorted values at that rank.
inline double Quantile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

// The middle value (of an even count, the upper of the two middle ones).
inline double Median(std::vector<double> values) { return Quantile(std::move(values), 0.5); }

}  // namespace bench
