// The download side of the client binary update: the download endpoint's URL of a client
// version, its published digest (HEAD), and the download itself (GET, up to five tries), all
// through the process-wide HTTP client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/autoupdater/exitcodes/codes.h"
#include "platform/base/stream.h"
#include "platform/fs/fs.h"
#include "platform/fs/fs_folder.h"
#include "platform/net/http.h"

namespace autoupdater {

struct RemoteHash {
  std::string hash;  // The digest header's value in lower case; empty unless the code is Ok.
  exitcodes::Code code = exitcodes::Ok;
  std::optional<std::uint64_t> size;  // The Content-Length the HEAD announced, if any.
};

// https://<storage host>/tav-resources/<environment>/<version>/binary/windows-386/corvadesk.exe,
// the version percent-encoded as one path segment (letters, digits and "-._~" stand as they are).
std::string getDownloadUrl(const std::string& expected);

// The published digest: one HEAD request, no retry.
RemoteHash getRemoteHash(const std::string& url);

// Downloads into a temporary file beside `binary_path` (an entry of the held `folder`, where
// every file is made, renamed and removed relative to it), checks the digest of what it wrote and
// renames it into place; up to five tries with a pause of 500 to 999 ms after each failed one.
// A try whose download failed is never placed, whatever the digest of what it wrote. The
// temporary file is gone on every way out. `size` is the HEAD's RemoteHash::size. With
// `placed`, a download placed at `binary_path` that is still the very file written there is
// handed back open for starting (platform::OpenProgramFile), so that it need not be hashed
// again; it stays empty when the path names another file by then, or none.
exitcodes::Code downloadTempBinary(const std::string& url, const std::string& remote_hash,
                                   const platform::Folder& folder, const std::string& binary_path,
                                   std::optional<std::uint64_t> size = std::nullopt,
                                   platform::UniqueHandle* placed = nullptr);

// What one GET wrote into its file: the SHA-256 of the bytes written, in the order written, and
// which file they went to. `hash` is empty when a write failed: the file's content is unknown.
struct WrittenFile {
  std::string hash;
  platform::FileId file;
};

// One GET into the file `name` of `folder` (created or truncated, 0700; on Windows nobody else
// writes it while it is open), the body streamed and hashed as it is written. A body that is not
// as long as its own Content-Length, or when it names none not `size` bytes long (when given), or
// longer than the build's largest download, cannot be written: the transfer ends there.
// `written`, when given, is set once the file was opened.
exitcodes::Code downloadBinary(const std::string& url, const platform::Folder& folder,
                               std::string_view name,
                               std::optional<std::uint64_t> size = std::nullopt,
                               std::optional<WrittenFile>* written = nullptr);

// Ok for status 200; otherwise logs the status and maps it: 500 and above TemporaryDownloadError,
// 400 to 499 BinaryNotAvailable, anything else CannotDownloadBinary.
exitcodes::Code checkResponseCode(const platform::http::Response& response);

}  // namespace autoupdater
