// The local side of the client binary update: where a client version's binary lies in the
// cache folder, what its digest is, and checkBinary, which makes sure the verified binary of the
// expected version is there (downloading it through remote.h when it is not).
//
// Layout: <cache folder>/binary/<expected version>/corvadesk-<first 10 digits of the digest>.exe
// A download goes to that path with a fresh UUID appended, beside its final name, and is renamed
// into place once its digest matches; several processes may do so at once. A download left
// behind by a run that was killed is removed by a later run of the same version, once it is
// older than any download can last.
//
// The verified binary is handed on open (platform::OpenProgramFile): the file that was hashed
// is the file that the relay starts, whatever happens to its path in between. A download is
// hashed as it is written; once placed it is opened again by its path and taken only when it
// is still the file written (platform::FileIdOf), so it is never read back.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/autoupdater/exitcodes/codes.h"
#include "platform/base/error.h"
#include "platform/base/stream.h"
#include "platform/fs/fs.h"
#include "platform/fs/fs_folder.h"

namespace autoupdater {

struct BinaryPath {
  std::string path;  // Empty unless the code is Ok.
  exitcodes::Code code = exitcodes::Ok;
  platform::UniqueHandle file;  // From checkBinary with Ok: the verified file, held for starting.
  // From checkBinary with Ok: the folders from the cache folder down to the file's, held so that
  // the path still leads to the held file when the start opens it by path (Windows).
  platform::FolderHold folders;
};

struct LocalHash {
  std::string hash;  // 64 lower-case hexadecimal digits; empty unless the code is Ok.
  exitcodes::Code code = exitcodes::Ok;
  platform::UniqueHandle file;  // With Ok: the file that was hashed, held for starting.
  // Why the digest could not be computed (short memory, no digest library): not a mismatch,
  // an error of its own. The code is then CannotOpenBinaryForReading.
  std::optional<Error> digest_error;
};

// Makes sure the verified client binary of `expected` lies in the cache folder and returns its
// path and the file held open. Called once per run, after the version handshake. The cached
// binary is hashed while the HEAD request is in flight; its digest is compared only once the
// published one is known.
BinaryPath checkBinary(const std::string& expected, const std::string& cache_folder);

// True when the expected version can name one folder by itself: not empty, not "." or "..", at
// most 255 bytes, no slash, backslash or colon, and nothing that Windows would refuse or alter in
// a folder name (control characters, <>"|?*, a trailing dot or space, a device name such as NUL
// or COM1).
bool isPlainVersion(const std::string& expected);

// True for the names that Windows takes as a device wherever they stand in a folder: CON, PRN,
// AUX, NUL, COM0 to COM9 and LPT0 to LPT9 (also with the superscript digits 1, 2 and 3), in any
// case, alone or before an extension, with spaces before the extension's dot or at the end.
bool isDeviceName(const std::string& name);

// Joins the version folder and creates it with its missing parents (0700), holding every folder
// from the cache folder down in one walk (in `folders`).
BinaryPath getBinaryFolderPath(const std::string& expected, const std::string& cache_folder);

// The binary's path in the version folder, named by the first ten characters of the digest.
std::string getBinaryPath(const std::string& folder, const std::string& remote_hash);

// The SHA-256 of the whole content of the file `name` of the held folder, opened as itself (a
// link, a pipe, a file of another user is refused) and held for starting. A missing file gives
// BinaryNotAvailable (no log line); one that cannot be opened CannotOpenBinaryForReading
// (logged as a warning).
LocalHash getLocalHash(const platform::Folder& folder, std::string_view name);

// The binary path with a fresh random UUID appended: the download's temporary file.
std::string getBinaryDownloadPath(const std::string& binary_path);

// Renames a verified download over the binary path, both entries of the held `folder`. On
// Windows another launch may hold the file there for a moment (from its hash to its child's
// start), which refuses the rename meanwhile, so a failed rename is tried again for up to a
// second.
Status placeDownload(const platform::Folder& folder, std::string_view temporary,
                     std::string_view binary);

// The longest a download of the binary may last, every try and pause included.
extern const std::chrono::milliseconds kLongestDownload;

// Removes the temporary downloads in the held version folder that were last written longer than
// kLongestDownload before `now`: no run can still be writing them. Returns their names. Only
// plain files named as this module names its downloads are touched.
std::vector<std::string> removeStaleDownloads(const platform::Folder& folder,
                                              std::chrono::system_clock::time_point now);

}  // namespace autoupdater
