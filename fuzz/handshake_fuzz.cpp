// The version message decoder on arbitrary text: a record or a clear error, never a crash.
#include "client/command/version/version.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  version::Version v;
  Status decoded = version::DecodeVersion(
      std::string_view(reinterpret_cast<const char*>(data), size), v);
  if (!decoded && decoded.error().text.empty()) __builtin_trap();  // Errors always say why.
  return 0;
}
