// Environment variables of this process changed for one scope, for the unit tests and the
// end-to-end suite alike. The variables a test changes are shared by the whole process (and
// passed on to every program it starts, Wine's included), so each change is undone when the
// scope ends, whatever the test's outcome.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/environ.h"

namespace testing_support {

// Gives variables a value, or unsets those given none, and puts back what each held before
// (unset when it was unset) on destruction, in the reverse order. Not thread-safe, as the
// environment itself is not.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) {
    change(std::move(name), value);
  }
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) change(name, value);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void change(std::string name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, platform::GetEnv(name));
    apply(name, value);
  }
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      (void)platform::SetEnv(name, *value);
    else
      (void)platform::UnsetEnv(name);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // Name, old value.
};

}  // namespace testing_support
