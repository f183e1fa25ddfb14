// Rows of docs/robustness.md: a fault-injection test names the input or fault it tries and the
// behaviour it checks. scripts/robustness collects them from the suite's XML output, with the
// result of each build.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace e2e {

inline void RecordFault(const std::string& input, const std::string& expected) {
  testing::Test::RecordProperty("fault", input);
  testing::Test::RecordProperty("expected", expected);
}

}  // namespace e2e
