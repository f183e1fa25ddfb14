// The snapshot reader on arbitrary text: a record or a clear error, never a crash. A record that
// can be written again reads back equal from what was written.
#include "client/context/drive_file_json.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  context::DriveFile first;
  Status decoded =
      context::DecodeDriveFile(std::string_view(reinterpret_cast<const char*>(data), size), first);
  if (!decoded) {
    if (decoded.error().text.empty()) __builtin_trap();  // Errors always say why.
    return 0;
  }
  auto text = context::EncodeDriveFile(first);
  if (!text) return 0;  // A number that is not finite ("NaN") cannot be written.
  context::DriveFile second;
  if (!context::DecodeDriveFile(*text, second)) __builtin_trap();
  if (!(second == first)) __builtin_trap();
  return 0;
}
