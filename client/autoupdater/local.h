// The local side of the client binary update: where a client version's binary lies in the
// cache folder, what its digest is, and checkBinary, which makes sure the verified binary of the
// expected version is there (downloading it through remote.h when it is not).
//
// Layout: <cache folder>/binary/<expected version>/corvadesk-<first 10 digits of the digest>.exe
// A download goes to that path with a fresh UUID appended, beside its final name, and is renamed
// into place once its digest matches; several processes may do so at once.
#pragma once

#include <string>

#include "client/autoupdater/exitcodes/codes.h"

namespace autoupdater {

struct BinaryPath {
  std::string path;  // Empty unless the code is Ok.
  exitcodes::Code code = exitcodes::Ok;
};

struct LocalHash {
  std::string hash;  // 64 lower-case hexadecimal digits; empty unless the code is Ok.
  exitcodes::Code code = exitcodes::Ok;
};

// Makes sure the verified client binary of `expected` lies in the cache folder and returns its
// path. Called once per run, after the version handshake.
BinaryPath checkBinary(const std::string& expected, const std::string& cache_folder);

// True when the expected version can name one folder by itself: not empty, not "." or "..", no
// slash, backslash or colon, and nothing that Windows would refuse or alter in a folder name
// (control characters, <>"|?*, a trailing dot or space).
bool isPlainVersion(const std::string& expected);

// Joins the version folder and creates it with its missing parents (0700).
BinaryPath getBinaryFolderPath(const std::string& expected, const std::string& cache_folder);

// The binary's path in the version folder, named by the first ten characters of the digest.
std::string getBinaryPath(const std::string& folder, const std::string& remote_hash);

// The SHA-256 of a file's whole content, streamed. A missing file gives BinaryNotAvailable
// (no log line); one that cannot be opened CannotOpenBinaryForReading (logged as a warning).
LocalHash getLocalHash(const std::string& path);

// The binary path with a fresh random UUID appended: the download's temporary file.
std::string getBinaryDownloadPath(const std::string& binary_path);

}  // namespace autoupdater
