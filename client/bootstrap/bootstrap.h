// Start-up: the environment, error reporting, the log file and the installer decision.
#pragma once

#include <optional>
#include <string>

#include "client/env/env.h"

namespace bootstrap {

// Runs the start-up steps. Returns the environment when the messaging run must follow, nothing
// when the run ends here (an installer action ran, or the launch was refused).
std::optional<env::Env> Bootstrap(const std::string& log_template);

// Closes the log file, keeping it.
void Shutdown();

// Expands the log file name template against the running executable's folder, the time and
// the environment. Stops at once when the template cannot be read or expanded.
std::string interpolateLogFilename(const std::string& log_template, const env::Env& e);

}  // namespace bootstrap
