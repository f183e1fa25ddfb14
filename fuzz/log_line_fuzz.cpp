// The log line writer on arbitrary messages and error texts: exactly one line, always.
#include <algorithm>

#include "client/helper/log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  logging::Entry entry;
  entry.time = std::chrono::system_clock::now();
  entry.level = static_cast<logging::Level>(size % 6);
  entry.message = std::string(input.substr(0, cut));
  if (cut != std::string_view::npos) entry.error = Error{std::string(input.substr(cut + 1))};
  std::string line = logging::FormatLine(entry);
  if (line.empty() || line.back() != '\n') __builtin_trap();
  if (std::count(line.begin(), line.end(), '\n') != 1) __builtin_trap();  // No forged lines.
  if (std::count(line.begin(), line.end(), '\r') != 0) __builtin_trap();
  return 0;
}
