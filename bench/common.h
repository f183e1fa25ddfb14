// What the benchmarks share: settings from the environment, timing and medians, and the
// version message that a launch starts with.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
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

inline double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace bench
