#include "client/autoupdater/remote.h"

#include <cctype>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "bootstrap/config.h"
#include "client/autoupdater/local.h"
#include "client/helper/httpclient/httpclient.h"
#include "client/helper/log/log.h"
#include "platform/base/stream.h"
#include "platform/base/text.h"
#include "platform/fs/fs.h"
#include "platform/process/piped_child.h"
#include "platform/sys/crypto.h"

namespace autoupdater {

namespace {

using exitcodes::Code;

constexpr const char kHashHeader[] = "X-Goog-Meta-Hash-Sha256";
constexpr int kTries = 5;
constexpr unsigned kFileMode = 0700;

std::string encodePathSegment(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// 500 ms (the build's setting; shorter in a test build) and an ordinary random share of up to
// another 499, so that processes started together do not retry in step.
void pauseAfterFailedTry() {
  static std::minstd_rand random(
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<long long> extra(0, config::kRetryPauseMs - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(config::kRetryPauseMs + extra(random)));
}

// The body length a response announces: one Content-Length of decimal digits.
std::optional<std::uint64_t> announcedLength(const platform::http::Response& response) {
  if (response.HeaderCount("Content-Length") != 1) return std::nullopt;
  return response.ContentLength();
}

// The download just placed as `name` in `folder`, opened for starting, when the name still
// names the file that was written and hashed (`written`); otherwise nothing, and the caller
// looks at what the name holds instead.
platform::UniqueHandle holdPlaced(const platform::Folder& folder, std::string_view name,
                                  const platform::FileId& written) {
  auto held = platform::OpenProgramFile(folder, name);
  if (!held) return {};
  auto id = platform::FileIdOf(held->Get());
  if (!id || !(*id == written)) return {};
  return std::move(*held);
}

}  // namespace

std::string getDownloadUrl(const std::string& expected) {
  return std::string("https://") + config::kStorageHost + "/tav-resources/" + config::kEnvironment +
         "/" + encodePathSegment(expected) + "/binary/" + "windows-386" + "/corvadesk" + ".exe";
}

Code checkResponseCode(const platform::http::Response& response) {
  if (response.status == 200) return exitcodes::Ok;
  logging::Error(response.method + " request on " + response.url + " returned " +
                 std::to_string(response.status));
  if (response.status >= 500) return exitcodes::TemporaryDownloadError;
  if (response.status >= 400) return exitcodes::BinaryNotAvailable;
  return exitcodes::CannotDownloadBinary;
}

RemoteHash getRemoteHash(const std::string& url) {
  auto response = httpclient::Head(url);
  if (!response) {
    logging::Error("HEAD request failed on " + url, response.error());
    return {"", exitcodes::CannotDownloadBinary};
  }
  if (Code code = checkResponseCode(*response); code != exitcodes::Ok) return {"", code};
  // A repeated header is as good as none: which copy would be the published one?
  if (response->HeaderCount(kHashHeader) != 1) {
    logging::Error("Hash header missing on " + url);
    return {"", exitcodes::MissingBinaryHash};
  }
  std::string hash = response->Header(kHashHeader).value_or("");
  if (hash.empty()) {
    logging::Error("Hash header empty on " + url);
    return {"", exitcodes::MissingBinaryHash};
  }
  return {platform::text::AsciiLowered(hash), exitcodes::Ok, announcedLength(*response)};
}

Code downloadBinary(const std::string& url, const platform::Folder& folder, std::string_view name,
                    std::optional<std::uint64_t> size, std::optional<WrittenFile>* written) {
  const std::string destination = platform::JoinPath({folder.Path(), name});
  platform::UniqueHandle file;
  bool cannot_open = false;
  // Hashed as it is written: the download is never read back. Only bytes that reached the file
  // are counted, and a failed write leaves the file's content unknown.
  platform::Digest digest(platform::Digest::Kind::kSha256);
  bool write_failed = false;
  // The destination is opened only once the final response says 200, so that other statuses
  // leave it untouched.
  auto response = httpclient::Get(
      url,
      [&](const platform::http::Response& r) -> std::optional<platform::http::BodySink> {
        if (r.status != 200) return std::nullopt;
        auto opened = folder.OpenFile(name, platform::OpenMode::kWriteAlone, kFileMode);
        if (!opened) {
          logging::Error("Cannot open binary path " + destination + " for writing", opened.error());
          platform::WriteStderr("Cannot open " + destination + "\n");
          cannot_open = true;
          return std::nullopt;
        }
        file = std::move(*opened);
        return [&](const char* data, size_t n) {
          Status stored = platform::WriteAll(file.Get(), data, n);
          if (stored) {
            digest.Update(data, n);
          } else {
            write_failed = true;
          }
          return stored;
        };
      },
      size);
  if (written != nullptr && file.Valid()) {
    // Without its id the file cannot be told apart later: nothing is claimed about it.
    if (auto id = platform::FileIdOf(file.Get())) {
      *written = WrittenFile{write_failed ? std::string() : digest.HexDigest(), *id};
    }
  }
  // Closed before anything else happens to it: on Linux a file open for writing cannot be run.
  file.Reset();
  if (!response) {
    logging::Error("GET request failed on " + url, response.error());
    return exitcodes::CannotDownloadBinary;
  }
  if (Code code = checkResponseCode(*response); code != exitcodes::Ok) return code;
  if (cannot_open) return exitcodes::CannotOpenBinaryForWriting;
  if (response->body_error) {
    logging::Error("Cannot write binary " + destination, *response->body_error);
    platform::WriteStderr("Cannot write " + destination + ": " + response->body_error->Text() +
                          "\n");
    return exitcodes::CannotWriteBinary;
  }
  logging::Info("Downloaded: " + url);
  return exitcodes::Ok;
}

Code downloadTempBinary(const std::string& url, const std::string& remote_hash,
                        const platform::Folder& folder, const std::string& binary_path,
                        std::optional<std::uint64_t> size, platform::UniqueHandle* placed) {
  logging::Info("Getting binary");
  // Both names are entries of the held folder, reached relative to it.
  const std::string binary = platform::BaseName(binary_path);
  const std::string temporary = platform::BaseName(getBinaryDownloadPath(binary_path));
  // Every way out removes the temporary file; after a rename there is nothing left to remove.
  struct RemoveAtExit {
    const platform::Folder& folder;
    const std::string& name;
    ~RemoveAtExit() { (void)folder.Remove(name); }
  } remove_at_exit{folder, temporary};

  Code result = exitcodes::Ok;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    std::optional<WrittenFile> written;
    Code download = downloadBinary(url, folder, temporary, size, &written);
    // The digest decides, also when the transfer failed (a response that announced more than it
    // sent, a connection cut after the last byte): bytes with the published SHA-256 are the
    // published file. Bytes that failed to reach the file have no digest, and never match.
    if (written && !written->hash.empty() && written->hash == remote_hash) {
      if (download != exitcodes::Ok)
        logging::Info("The download failed, but what was written has the published digest: " + url);
      // A failed rename shows in the caller's check of the binary path.
      if (placeDownload(folder, temporary, binary) && placed != nullptr) {
        *placed = holdPlaced(folder, binary, written->file);
      }
      return exitcodes::Ok;
    }
    // A whole body with another digest leaves Ok here: the caller's check of the binary path
    // then tells that it does not match.
    result = download;
    pauseAfterFailedTry();
  }
  return result;
}

}  // namespace autoupdater
