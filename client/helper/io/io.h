// File helpers shared by the installer and the cache maintenance: create-or-replace with a
// three-valued result, file digests as lowercase hexadecimal text, and removals that first make
// read-only entries writable. None of them takes a lock; they run on the caller's thread.
#pragma once

#include <string>

#include "platform/base/error.h"
#include "platform/base/stream.h"
#include "platform/fs/fs_folder.h"

namespace iohelper {

// What a create-or-replace did, as the word that callers log.
using InstallStatus = std::string;
inline const InstallStatus kCreated = "created";      // The destination was new.
inline const InstallStatus kUpdated = "updated";      // Its old content was replaced.
inline const InstallStatus kUnchanged = "unchanged";  // It held the same content already.
// The destination could not be written; an error-level entry says why. Only
// CreateOrReplaceBinary returns it: its text-file twin ends the program instead.
inline const InstallStatus kFailed = "failed";

// Copies an executable into place unless an identical one is there already. The new file is
// created under a fresh name beside the destination (exclusively, so never through anything
// planted there), made executable through its descriptor and renamed over the destination, so
// that the destination is never half written and a link standing there is replaced, never
// followed; a destination that is running (Windows refuses to replace it) is renamed aside first.
// The destination's folder is held meanwhile and must be a real folder.
InstallStatus CreateOrReplaceBinary(const std::string& source, const std::string& destination);
// The same for the file `name` of a folder that the caller holds.
InstallStatus CreateOrReplaceBinary(const std::string& source, const platform::Folder& folder,
                                    const std::string& name);

// Writes a text file unless it holds exactly `content` already (compared byte for byte), in the
// same way: a fresh file renamed into place, in a held real folder. A link at the path counts as
// other content and is replaced. Any failure to read or write it ends the program through a
// fatal-level log entry.
InstallStatus CreateOrReplaceTextFile(const std::string& content, const std::string& path);
InstallStatus CreateOrReplaceTextFile(const std::string& content, const platform::Folder& folder,
                                      const std::string& name);

// The SHA-256 of a file's content, 64 lowercase hexadecimal digits; the error when it cannot be
// opened or read.
Expected<std::string> GetSha256Checksum(const std::string& path);

// The MD5 of the whole content of a file that the caller has open (whatever its read position),
// 32 lowercase hexadecimal digits. The read position is put back where it was on either way out.
// The file must not be used from elsewhere during the call.
Expected<std::string> GetMd5Checksum(platform::NativeHandle file);

// Removes a folder tree, making every entry writable first, through the platform's removal:
// links are removed as links, never followed, at any depth. Returns the error of a missing folder,
// or of the folder's own removal when something below it stayed.
Status RemoveDir(const std::string& path);

// Makes a file writable and removes it (a link: the link itself).
Status RemoveFile(const std::string& path);

}  // namespace iohelper
