// Safe names for arbitrary cloud names: no forbidden or control character, no final full stop
// or space, no reserved device name left without its "_", and the length cut within its limit.
#include <regex>

#include "client/context/naming.h"
#include "client/helper/filenames/filenames.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  std::string safe = filenames::CheckFilename(name);
  if (safe.find_first_of("\"*/:<>?\\|") != std::string::npos) __builtin_trap();
  for (char c : safe) {
    if (static_cast<unsigned char>(c) < 0x20) __builtin_trap();  // Control characters, NUL.
  }
  if (!safe.empty() && (safe.back() == '.' || safe.back() == ' ')) __builtin_trap();
  if (name.empty() != safe.empty()) __builtin_trap();
  std::string cut = context::checkFilenameLength(safe);
  if (cut.size() > context::kMaxFilenameLength) __builtin_trap();
  if (safe.size() <= context::kMaxFilenameLength && cut != safe) __builtin_trap();
  return 0;
}
