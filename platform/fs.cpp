// File helpers that are the same on both platforms.
#include "platform/fs.h"

namespace platform {

Expected<std::string> ReadFileText(const std::string& path) {
  auto file = OpenFile(path, OpenMode::kRead);
  if (!file) return Fail(file.error());
  std::string out;
  char buffer[65536];
  for (;;) {
    auto n = Read(file->Get(), buffer, sizeof buffer);
    if (!n) return Fail(Error{"read " + path + ": " + n.error().text, n.error().system_code});
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

}  // namespace platform
