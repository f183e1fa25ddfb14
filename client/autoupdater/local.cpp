#include "client/autoupdater/local.h"

#include <chrono>
#include <random>

#include "client/autoupdater/remote.h"
#include "client/helper/log/log.h"
#include "platform/crypto.h"
#include "platform/fs.h"

namespace autoupdater {

namespace {

using exitcodes::Code;

constexpr size_t kHashPrefixLength = 10;
constexpr unsigned kFolderMode = 0700;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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

}  // namespace

bool isPlainVersion(const std::string& expected) {
  if (expected.empty() || expected == "." || expected == "..") return false;
  for (char c : expected) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return false;
    if (std::string_view("/\\:<>\"|?*").find(c) != std::string_view::npos) return false;
  }
  // Windows drops trailing dots and spaces from folder names, so "1.0." would be "1.0".
  return expected.back() != '.' && expected.back() != ' ';
}

BinaryPath getBinaryFolderPath(const std::string& expected, const std::string& cache_folder) {
  std::string folder = platform::JoinPath({cache_folder, "binary", expected});
  // Each folder on the way is used only when it is a real folder: through a link, the download
  // would be written wherever it points.
  if (auto made = platform::MakeRealFolders(cache_folder, {"binary", expected}, kFolderMode); !made) {
    logging::ErrorWithStderr("Cannot create folder " + folder, made.error());
    return {"", exitcodes::CannotOpenBinaryForWriting};
  }
  return {folder, exitcodes::Ok};
}

std::string getBinaryPath(const std::string& folder, const std::string& remote_hash) {
  return platform::JoinPath(
      {folder, "corvadesk-" + remote_hash.substr(0, kHashPrefixLength) + ".exe"});
}

LocalHash getLocalHash(const std::string& path) {
  // Only a file that is surely absent is reported as such; any other trouble shows when opening.
  if (auto info = platform::Stat(path); info && info->kind == platform::FileKind::kMissing)
    return {"", exitcodes::BinaryNotAvailable};
  auto file = platform::OpenFile(path, platform::OpenMode::kRead);
  if (!file) {
    logging::Warning("Cannot open file " + path, file.error());
    return {"", exitcodes::CannotOpenBinaryForReading};
  }
  platform::Digest digest(platform::Digest::Kind::kSha256);
  // A read error ends the stream unreported: the digest of what was read cannot match.
  (void)platform::DigestStream(digest, file->Get());
  return {digest.HexDigest(), exitcodes::Ok};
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

BinaryPath checkBinary(const std::string& expected, const std::string& cache_folder) {
  if (!isPlainVersion(expected)) {
    logging::Error("Expected version cannot name a folder: " + expected);
    return {"", exitcodes::BinaryNotAvailable};
  }
  BinaryPath folder = getBinaryFolderPath(expected, cache_folder);
  if (folder.code != exitcodes::Ok) return folder;

  const std::string url = getDownloadUrl(expected);
  RemoteHash remote = getRemoteHash(url);
  if (remote.code != exitcodes::Ok) return {"", remote.code};
  if (!canNameFile(remote.hash)) {
    logging::Error("Hash header cannot name a file on " + url);
    return {"", exitcodes::MissingBinaryHash};
  }

  const std::string path = getBinaryPath(folder.path, remote.hash);
  if (matches(getLocalHash(path), remote.hash)) return {path, exitcodes::Ok};

  if (Code code = downloadTempBinary(url, remote.hash, path, remote.size); code != exitcodes::Ok)
    return {"", code};
  // The file at the path decides, whoever put it there: this process or another one.
  if (matches(getLocalHash(path), remote.hash)) return {path, exitcodes::Ok};
  return {"", exitcodes::BinaryHashDoesNotMatch};
}

}  // namespace autoupdater
