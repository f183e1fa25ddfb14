#include "client/autoupdater/autoupdater.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "client/helper/log/log.h"
#include "client/helper/nmprotocol/protocol.h"
#include "platform/base/stream.h"
#include "platform/process/process.h"

namespace autoupdater {

std::string EncodeExitMessage(const ExitMessage& message) {
  return nlohmann::json{{"bootstrapError", message.Error}}.dump();
}

InitialMessage readInitialMessage() {
  auto read = nmprotocol::ReadMessage(platform::StdIn());
  if (!read) {
    platform::WriteStderr("Error reading message, stopping early: " + read.error().text + "\n");
    return {std::nullopt, exitcodes::CannotReadInitialVersionCommand};
  }
  return {std::move(*read), exitcodes::Ok};
}

Handshake initVersionHandshake(const std::optional<std::string>& message) {
  // The message can be as large as a frame allows: it is looked at, never copied.
  std::string_view text = message ? std::string_view(*message) : std::string_view();
  if (logging::Enabled(logging::Level::kDebug)) logging::Debug("Received " + std::string(text));
  Handshake result;
  if (Status decoded = version::DecodeVersion(text, result.version); !decoded) {
    platform::WriteStderr("Error parsing message: " + decoded.error().text + "\n");
    result.code = exitcodes::CannotReadInitialVersionCommand;
    return result;
  }
  if (result.version.Command != "version") {
    platform::WriteStderr("Not a version message\n");
    result.code = exitcodes::InitialMessageNotVersionCommand;
    return result;
  }
  if (result.version.Expected.empty()) {
    platform::WriteStderr("Empty expected version\n");
    result.code = exitcodes::EmptyExpectedVersion;
    return result;
  }
  logging::Debug("Expected version: " + result.version.Expected);
  return result;
}

void exitOnError(exitcodes::Code code) {
  if (code == exitcodes::Ok) return;
  std::string name = exitcodes::String(code);
  logging::Error("Exiting with " + name + " (code " + std::to_string(static_cast<int>(code)) + ")");
  // The browser may already have closed our output; nothing can be done about that here.
  (void)nmprotocol::WriteMessage(EncodeExitMessage(ExitMessage{name}), platform::StdOut());
  platform::ExitNow(static_cast<int>(code));
}

}  // namespace autoupdater
