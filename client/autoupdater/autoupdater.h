// The start of the messaging road: the first message, the version handshake, and the one way
// a failure on that road ends the process.
#pragma once

#include <optional>
#include <string>

#include "client/autoupdater/exitcodes/codes.h"
#include "client/command/version/version.h"

namespace autoupdater {

// The final message to the browser on failure.
struct ExitMessage {
  std::string Error;  // "bootstrapError": the code's name.
};
std::string EncodeExitMessage(const ExitMessage& message);

struct InitialMessage {
  std::optional<std::string> message;  // Nothing when standard input ended before any frame.
  exitcodes::Code code = exitcodes::Ok;
};
// Reads one frame from standard input.
InitialMessage readInitialMessage();

struct Handshake {
  version::Version version;  // Returned also when the code is not Ok.
  exitcodes::Code code = exitcodes::Ok;
};
// Decodes and checks the version message.
Handshake initVersionHandshake(const std::optional<std::string>& message);

// Returns at once for Ok. Otherwise logs the failure at error level (and so reports it), writes
// the final message to standard output and ends the process with the code as its status.
void exitOnError(exitcodes::Code code);

// The entry: the whole road of one run. Returns the process's exit status when it returns.
int Main();

}  // namespace autoupdater
