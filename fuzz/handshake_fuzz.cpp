// The version message decoder on arbitrary text: a record or a clear error, never a crash,
// and never slow, however the text is nested or repeated.
#include "client/command/version/version.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  version::Version v;
  Status decoded =
      version::DecodeVersion(std::string_view(reinterpret_cast<const char*>(data), size), v);
  // Errors always say why, in one short line.
  if (!decoded && decoded.error().text.empty()) __builtin_trap();
  if (!decoded && decoded.error().text.size() > 303) __builtin_trap();
  return 0;
}
