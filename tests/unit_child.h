// Child modes of the unit test binary, for tests that need a real second process.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace unit_child {

using Mode = std::function<int(int argc, char** argv)>;

// The registered modes, by name. Tests register theirs with a static Register object.
std::map<std::string, Mode>& Modes();

struct Register {
  Register(const std::string& name, Mode mode) { Modes()[name] = std::move(mode); }
};

// Runs the mode named by argv[2]; 99 when there is none of that name.
inline int Run(int argc, char** argv) {
  auto it = Modes().find(argv[2]);
  if (it == Modes().end()) return 99;
  return it->second(argc, argv);
}

inline std::map<std::string, Mode>& Modes() {
  static std::map<std::string, Mode> modes;
  return modes;
}

}  // namespace unit_child
