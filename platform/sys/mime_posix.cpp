#include "platform/fs/fs.h"
#include "platform/sys/mime.h"

namespace platform {

std::vector<MimeEntry> SystemMimeEntries() {
  // A machine without the file still has the built-in table.
  auto text = ReadFileText("/etc/mime.types");
  if (!text) return {};
  return ParseMimeTypesFile(*text);
}

}  // namespace platform
