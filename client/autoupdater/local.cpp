#include "client/autoupdater/local.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>

#include "bootstrap/config.h"
#include "client/autoupdater/remote.h"
#include "client/helper/log/log.h"
#include "platform/base/crash_stack.h"
#include "platform/base/text.h"
#include "platform/fs/fs_folder.h"
#include "platform/process/piped_child.h"
#include "platform/sys/crypto.h"

namespace autoupdater {

// A download not written for this long belongs to no live run. A GET has no overall limit, but
// while its body flows it writes the file at least once a silence limit, and between two tries'
// writes lie at most the rest of a silence, a pause of under a second, a connection and the wait
// for headers: with the shipped limits (60 s, 30 s and 60 s) less than the HEAD's overall limit
// (300 s) and a second. Five such gaps, twice over for a machine that is slow to close and
// rename.
const std::chrono::milliseconds kLongestDownload{2 * 5 * (config::kHttpTotalTimeoutMs + 1000)};

namespace {

using exitcodes::Code;

constexpr size_t kHashPrefixLength = 10;
constexpr unsigned kFolderMode = 0700;
constexpr std::string_view kBinaryPrefix = "corvadesk-";
constexpr std::string_view kBinarySuffix = ".exe";
constexpr size_t kBinaryNameLength =
    kBinaryPrefix.size() + kHashPrefixLength + kBinarySuffix.size();
constexpr size_t kUuidLength = 36;
// The longest name a folder can have (bytes on POSIX, UTF-16 units on Windows: a version of more
// bytes is at least as long in either).
constexpr size_t kLongestFolderName = 255;

bool IsHexDigit(char c) { return platform::text::HexDigitValue(c) >= 0; }
bool IsLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A digest can name the file only when its first ten characters are hexadecimal digits.
bool canNameFile(const std::string& remote_hash) {
  if (remote_hash.size() < kHashPrefixLength) return false;
  for (size_t i = 0; i < kHashPrefixLength; ++i)
    if (!IsHexDigit(remote_hash[i])) return false;
  return true;
}

bool matches(const LocalHash& local, const std::string& remote_hash) {
  return local.code == exitcodes::Ok && local.hash == remote_hash;
}

// A name that getBinaryPath gives: the prefix, ten lower-case hexadecimal digits (the digest
// is in lower case by then), the suffix.
bool isBinaryName(std::string_view name) {
  if (name.size() != kBinaryNameLength || !name.starts_with(kBinaryPrefix) ||
      !name.ends_with(kBinarySuffix)) {
    return false;
  }
  for (char c : name.substr(kBinaryPrefix.size(), kHashPrefixLength))
    if (!IsLowerHexDigit(c)) return false;
  return true;
}

// A name that getBinaryDownloadPath gives: a binary name and a UUID's text form.
bool isDownloadName(std::string_view name) {
  if (name.size() != kBinaryNameLength + kUuidLength) return false;
  if (!isBinaryName(name.substr(0, kBinaryNameLength))) return false;
  std::string_view uuid = name.substr(kBinaryNameLength);
  for (size_t i = 0; i < kUuidLength; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? uuid[i] != '-' : !IsLowerHexDigit(uuid[i])) return false;
  }
  return true;
}

LocalHash hashOpened(Expected<platform::UniqueHandle> file, std::optional<Error>& open_error) {
  if (!file) {
    open_error = file.error();
    return {"", exitcodes::CannotOpenBinaryForReading};
  }
  platform::Digest digest(platform::Digest::Kind::kSha256);
  // A read error ends the stream unreported: the digest of what was read cannot match. A digest
  // that cannot be computed at all (no memory, no digest library) is an error of its own.
  auto streamed = platform::DigestStream(digest, file->Get());
  std::string hex = digest.HexDigest();
  if (hex.empty() || (!streamed && streamed.error().SystemCode() == ENOMEM)) {
    LocalHash failed{"", exitcodes::CannotOpenBinaryForReading};
    failed.digest_error =
        streamed ? Error{"the SHA-256 digest cannot be computed"} : streamed.error();
    return failed;
  }
  LocalHash result{std::move(hex), exitcodes::Ok};
  result.file = std::move(*file);
  return result;
}

// The file `name` of the held version folder, hashed and held for starting, opened as itself:
// a link there is no file of ours. A failure to open is handed back in `open_error` instead of
// being logged, so that the caller decides when its warning is written.
LocalHash hashHeldIn(const platform::Folder& folder, std::string_view name,
                     std::optional<Error>& open_error) {
  if (auto info = folder.EntryInfo(name); info && info->kind == platform::FileKind::kMissing)
    return {"", exitcodes::BinaryNotAvailable};
  return hashOpened(platform::OpenProgramFile(folder, name), open_error);
}

// What the version folder holds, looked at while the HEAD request is in flight: the binary
// that the digest will most likely name, hashed and held, and the downloads of killed runs,
// removed. Nothing is logged meanwhile; checkBinary logs what was found where the road in
// order would have logged it.
struct EarlyLook {
  std::string name;                  // The binary hashed; empty when the folder holds none.
  LocalHash local;                   // Its digest and held file.
  std::optional<Error> open_error;   // Why it could not be opened.
  std::vector<std::string> removed;  // Downloads removed.
};

// The binary to hash ahead of the digest: the folder's only one, or of several (a digest
// published anew under the same version leaves the old file beside the new one) the last one
// written, since it came with the latest digest.
std::string likelyBinary(const platform::Folder& folder,
                         const std::vector<platform::DirEntry>& entries) {
  std::string best;
  platform::FileTime best_time;
  for (const platform::DirEntry& entry : entries) {
    if (entry.kind != platform::FileKind::kFile || !isBinaryName(entry.name)) continue;
    auto info = folder.EntryInfo(entry.name);
    if (!info || info->kind != platform::FileKind::kFile) continue;
    if (best.empty() || info->modified > best_time) {
      best = entry.name;
      best_time = info->modified;
    }
  }
  return best;
}

// True when one of the paths is a link (a junction or other reparse point on Windows).
bool linkOnTheWay(std::initializer_list<std::string> paths) {
  for (const std::string& path : paths) {
    auto info = platform::LinkStat(path);
    if (info && info->kind == platform::FileKind::kLink) return true;
  }
  return false;
}

EarlyLook lookEarly(const platform::Folder& folder) {
  EarlyLook look;
  auto entries = folder.List();
  if (!entries) return look;
  look.name = likelyBinary(folder, *entries);
  if (!look.name.empty()) look.local = hashHeldIn(folder, look.name, look.open_error);
  look.removed = removeStaleDownloads(folder, std::chrono::system_clock::now());
  return look;
}

// The look on a task of its own, whose failure (short memory) ends the look and not the process.
void lookEarlyInto(EarlyLook& look, const platform::Folder& folder) {
  try {
    look = lookEarly(folder);
  } catch (const std::exception&) {
    look = EarlyLook{};
  }
}

// A digest that cannot be computed verifies nothing: the run ends at once, with its own line.
BinaryPath digestFailed(const std::string& path, const Error& error) {
  logging::Error("Cannot compute the digest of " + path, error);
  return {"", exitcodes::CannotOpenBinaryForReading};
}

void warnIfUnopened(const std::string& path, const std::optional<Error>& open_error) {
  if (open_error) logging::Warning("Cannot open file " + path, *open_error);
}

}  // namespace

bool isDeviceName(const std::string& name) {
  // Windows takes the part before the first dot, less the spaces at its end, as the device.
  std::string_view base(name);
  base = base.substr(0, base.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string lower = platform::text::AsciiLowered(base);
  for (const char* device : {"con", "prn", "aux", "nul"})
    if (lower == device) return true;
  if (lower.size() < 4 || (!lower.starts_with("com") && !lower.starts_with("lpt"))) return false;
  std::string_view number = std::string_view(lower).substr(3);
  // One digit, or one of the superscript digits in UTF-8 (Windows reads them as 1, 2 and 3).
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";
}

bool isPlainVersion(const std::string& expected) {
  if (expected.empty() || expected == "." || expected == "..") return false;
  // Checked first, so that a huge version costs no more than its length.
  if (expected.size() > kLongestFolderName) return false;
  for (char c : expected) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return false;
    if (std::string_view("/\\:<>\"|?*").find(c) != std::string_view::npos) return false;
  }
  if (isDeviceName(expected)) return false;
  // Windows drops trailing dots and spaces from folder names, so "1.0." would be "1.0".
  return expected.back() != '.' && expected.back() != ' ';
}

BinaryPath getBinaryFolderPath(const std::string& expected, const std::string& cache_folder) {
  std::string folder = platform::JoinPath({cache_folder, "binary", expected});
  // Each folder on the way is made and held in one walk from the cache folder down, and used
  // only when it is a real folder of the user's own: through a link, the download would be
  // written wherever it points. Once a folder is held, the path to the next is fixed.
  auto held = platform::MakeAndHoldFolders(cache_folder, {"binary", expected}, kFolderMode);
  if (!held) {
    // A folder that cannot be made is the log's business; a link on the way is a refusal that
    // the person at the console sees too, as with the cache's other folders.
    if (linkOnTheWay({cache_folder, platform::JoinPath({cache_folder, "binary"}), folder})) {
      logging::ErrorWithStderr("Cannot create folder " + folder, held.error());
    } else {
      logging::Error("Cannot create folder " + folder, held.error());
    }
    return {"", exitcodes::CannotOpenBinaryForWriting};
  }
  BinaryPath made{folder, exitcodes::Ok};
  made.folders = std::move(*held);
  return made;
}

std::string getBinaryPath(const std::string& folder, const std::string& remote_hash) {
  return platform::JoinPath({folder, std::string(kBinaryPrefix) +
                                         remote_hash.substr(0, kHashPrefixLength) +
                                         std::string(kBinarySuffix)});
}

LocalHash getLocalHash(const platform::Folder& folder, std::string_view name) {
  std::optional<Error> open_error;
  LocalHash result = hashHeldIn(folder, name, open_error);
  warnIfUnopened(platform::JoinPath({folder.Path(), name}), open_error);
  return result;
}

std::string getBinaryDownloadPath(const std::string& binary_path) {
  if (auto uuid = platform::NewUuid()) return binary_path + *uuid;
  // The system's random source failed: a version-4 UUID from an ordinary generator still keeps
  // two downloads apart.
  std::mt19937_64 random(
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      reinterpret_cast<std::uintptr_t>(&binary_path));
  static const char kHex[] = "0123456789abcdef";
  std::string uuid;
  for (int i = 0; i < 32; ++i) {
    unsigned digit = static_cast<unsigned>(random() & 15);
    if (i == 12) digit = 4;
    if (i == 16) digit = 8 | (digit & 3);
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid += '-';
    uuid += kHex[digit];
  }
  return binary_path + uuid;
}

Status placeDownload(const platform::Folder& folder, std::string_view temporary,
                     std::string_view binary) {
  constexpr int kTries = 20;
  constexpr std::chrono::milliseconds kPause{50};
  Status renamed = folder.Rename(temporary, binary);
  for (int attempt = 1; !renamed && attempt < kTries; ++attempt) {
    std::this_thread::sleep_for(kPause);
    renamed = folder.Rename(temporary, binary);
  }
  return renamed;
}

std::vector<std::string> removeStaleDownloads(const platform::Folder& folder,
                                              std::chrono::system_clock::time_point now) {
  std::vector<std::string> removed;
  auto entries = folder.List();
  if (!entries) return removed;
  const platform::FileTime written_before = now - kLongestDownload;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.kind != platform::FileKind::kFile || !isDownloadName(entry.name)) continue;
    auto info = folder.EntryInfo(entry.name);
    if (!info || info->kind != platform::FileKind::kFile) continue;
    if (info->modified >= written_before) continue;
    // A download that is still open elsewhere cannot be removed on Windows; either way it is
    // no one's business here any more.
    if (folder.Remove(entry.name)) removed.push_back(entry.name);
  }
  return removed;
}

namespace {

// The UTF-16 units of a UTF-8 text, as Windows counts a path's length.
size_t utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xc0) != 0x80) units += b >= 0xf0 ? 2 : 1;
  }
  return units;
}

}  // namespace

BinaryPath checkBinary(const std::string& expected, const std::string& cache_folder) {
  if (!isPlainVersion(expected)) {
    logging::Error("Expected version cannot name a folder: " + expected);
    return {"", exitcodes::BinaryNotAvailable};
  }
  // The longest path of a run, a download's, must open, and the binary must start, by a plain
  // path: Windows takes at most MAX_PATH less its null there. A version that makes it longer could
  // be downloaded and verified but never started, so it is refused before any folder or request
  // (on every build alike).
  constexpr size_t kLongestPath = 259;
  const size_t longest = utf16Length(platform::JoinPath({cache_folder, "binary", expected})) + 1 +
                         kBinaryNameLength + kUuidLength;
  if (longest > kLongestPath) {
    logging::Error("Expected version makes the binary's path longer than " +
                   std::to_string(kLongestPath) + " characters: " + expected);
    return {"", exitcodes::BinaryNotAvailable};
  }
  // From before the binary is hashed until the client has started, no folder on its path can be
  // renamed or replaced: the path that the start opens leads to the file that was hashed.
  BinaryPath folder = getBinaryFolderPath(expected, cache_folder);
  if (folder.code != exitcodes::Ok) return folder;
  platform::FolderHold folders = std::move(folder.folders);
  // Everything below is reached relative to the held version folder, never by its path again.
  const platform::Folder& version = folders.Last();

  const std::string url = getDownloadUrl(expected);
  // The folder is looked at while the HEAD request is in flight; the two meet only once the
  // published digest is known. Without a thread of its own, the look comes first.
  EarlyLook look;
  RemoteHash remote;
  {
    std::jthread early;
    try {
      early = std::jthread([&look, &version] {
        platform::CrashStack crash_stack;
        lookEarlyInto(look, version);
      });
    } catch (const std::system_error&) {
      lookEarlyInto(look, version);
    }
    remote = getRemoteHash(url);
  }
  for (const std::string& name : look.removed)
    logging::Info("Removed an unfinished download " + platform::JoinPath({folder.path, name}));
  if (remote.code != exitcodes::Ok) return {"", remote.code};
  if (!canNameFile(remote.hash)) {
    logging::Error("Hash header cannot name a file on " + url);
    return {"", exitcodes::MissingBinaryHash};
  }

  const std::string path = getBinaryPath(folder.path, remote.hash);
  const std::string name = platform::BaseName(path);
  LocalHash local;
  if (!look.name.empty() && look.name == name) {
    warnIfUnopened(path, look.open_error);
    local = std::move(look.local);
  } else {
    // The digest names another file than the one looked at (or the folder held none).
    look.local.file.Reset();
    local = getLocalHash(version, name);
  }
  if (local.digest_error) return digestFailed(path, *local.digest_error);
  if (matches(local, remote.hash))
    return {path, exitcodes::Ok, std::move(local.file), std::move(folders)};
  // Held on Windows, the file would refuse the rename of the verified download over it.
  local.file.Reset();
  // What is downloaded is hashed as it is written: a digest that cannot be computed here would
  // only show as five downloads that never match.
  if (platform::Digest probe(platform::Digest::Kind::kSha256); probe.HexDigest().empty())
    return digestFailed(path, Error{"the SHA-256 digest cannot be computed"});

  platform::UniqueHandle held;
  if (Code code = downloadTempBinary(url, remote.hash, version, path, remote.size, &held);
      code != exitcodes::Ok)
    return {"", code};
  // The download that this process hashed as it wrote it, and holds again, is the file at the
  // path: it starts without a second reading.
  if (held.Valid()) return {path, exitcodes::Ok, std::move(held), std::move(folders)};
  // Otherwise the file at the path decides, whoever put it there: this process or another one.
  LocalHash placed = getLocalHash(version, name);
  if (placed.digest_error) return digestFailed(path, *placed.digest_error);
  if (matches(placed, remote.hash))
    return {path, exitcodes::Ok, std::move(placed.file), std::move(folders)};
  return {"", exitcodes::BinaryHashDoesNotMatch};
}

}  // namespace autoupdater
