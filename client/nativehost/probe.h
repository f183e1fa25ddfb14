// The head common to the extension's command messages.
#pragma once

#include <cstdint>
#include <string>

namespace nativehost {

struct Probe {
  std::int32_t Id = 0;    // "id": the extension's number for the message; unused here.
  std::string ContextId;  // "contextId": the extension's context; unused here.
  std::string Command;    // "command": the command's name.
};

}  // namespace nativehost
