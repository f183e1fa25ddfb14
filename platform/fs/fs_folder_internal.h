// The shared part of held folders that the platforms' files use.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/base/stream.h"
#include "platform/fs/fs.h"
#include "platform/fs/fs_folder.h"

namespace platform::internal {

// Takes `folder` out of HoldOwnFolder's table when it is the one held there.
void ForgetHeldFolder(const Folder* folder);

// What stands at the name of a file that Folder::OpenFile opens, as the platform found it.
enum class Found {
  kFile,        // A plain file of the user's own, with that one name.
  kSecondName,  // A plain file of the user's own that has other names too (a hard link).
  kForeign,     // A plain file of another user, or one that others may change.
  kFolder,      // A folder.
  kLink,        // A link of any kind (symbolic link, junction, other reparse point).
  kOther,       // A pipe, socket or device: nothing to open, since it could block.
  kChanged,     // Something came or went between the look and the open: look again.
};

// What the platform found in one try at opening a file.
struct Sighting {
  Found found = Found::kFile;
  UniqueHandle file;             // The file opened, when the try got that far.
  std::optional<Error> refusal;  // For kForeign, why it is not the user's own.
};

// The platform's part of Folder::OpenFile: only the system calls.
struct EntryCalls {
  // One try at opening the entry; a failure of the system's own is an error.
  std::function<Expected<Sighting>()> look;
  // Removes (or replaces by a file of ours) what the sighting found, its file closed already.
  std::function<Status(const Sighting&)> remove;
};

// The system codes of OpenEntry's refusals, each platform's own (defined in its file).
struct RefusalCodes {
  long link;            // A link where a file was to be.
  long not_plain;       // A pipe, socket or device there.
  long folder;          // A folder there.
  long keeps_replaced;  // Something in the way came back every time it was removed.
};
extern const RefusalCodes kRefusalCodes;

// Opens the file `path` names in the way Folder::OpenFile promises: for reading only a plain file
// of the user's own; for writing, what stands in the way and is not such a file of one name is
// removed and the open tried again, except that a folder is refused, and kWriteNew (whose name
// must be free) refuses a link or anything else that is not a file. Gives the file as the platform
// opened it (the platform still truncates it when the mode asks).
Expected<UniqueHandle> OpenEntry(const std::string& path, OpenMode mode, const EntryCalls& calls);

}  // namespace platform::internal
