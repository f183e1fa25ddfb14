// The process's environment variables, in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The value of a variable, or nothing when it is not set. Windows compares names without
// regard to case; POSIX exactly.
std::optional<std::string> GetEnv(const std::string& name);

// Sets a variable for this process and the processes it starts. On Windows this replaces a
// variable of the same name in any letter case. Returns false on failure.
bool SetEnv(const std::string& name, const std::string& value);
bool UnsetEnv(const std::string& name);

// Every variable as name and value, in the order the system keeps them.
std::vector<std::pair<std::string, std::string>> Environment();

}  // namespace platform
