#include "client/helper/io/io.h"

#include <vector>

#include "client/helper/log/log.h"
#include "platform/crypto.h"
#include "platform/fs.h"

namespace iohelper {
namespace {

// The error of a failed read of `path`, naming the file (the stream layer does not know it).
Error readError(const std::string& path, const Error& error) {
  if (error.system_code == 0) return Error{"read " + path + ": " + error.text, 0};
  return platform::SystemError(error.system_code, "read " + path);
}

// Copies every byte of `source` into a new file at `target` with permission bits 0755. A target
// that could not be completed is removed again.
Status copyExecutable(const std::string& source, const std::string& target) {
  auto in = platform::OpenFile(source, platform::OpenMode::kRead);
  if (!in) return Fail(in.error());
  {
    auto out = platform::OpenFile(target, platform::OpenMode::kWriteTruncate, 0755);
    if (!out) return Fail(out.error());
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      auto n = platform::Read(in->Get(), buffer.data(), buffer.size());
      if (!n) {
        out->Reset();
        (void)platform::RemovePath(target);
        return Fail(readError(source, n.error()));
      }
      if (*n == 0) break;
      if (auto written = platform::WriteAll(out->Get(), buffer.data(), *n); !written) {
        out->Reset();
        (void)platform::RemovePath(target);
        return Fail(
            Error{"write " + target + ": " + written.error().text, written.error().system_code});
      }
    }
  }
  // A target left over from an earlier attempt keeps its old bits through the truncation.
  (void)platform::SetMode(target, 0755);
  return {};
}

// Removes the executables that earlier installs had to move aside because they were running.
// Those still running stay until a later install.
void removeSetAside(const std::string& destination) {
  const std::string prefix = platform::BaseName(destination) + ".old-";
  const std::string folder = platform::DirName(destination);
  auto entries = platform::ListDir(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.kind == platform::FileKind::kFile && entry.name.starts_with(prefix))
      (void)RemoveFile(platform::JoinPath({folder, entry.name}));
  }
}

// Puts a finished copy in place of the destination. Windows refuses to replace an executable
// that is running (the browser may be running the installed host), but lets it be renamed; so
// when the plain replacement fails, the old file is renamed aside and the new one takes its name.
Status replaceWith(const std::string& fresh, const std::string& destination, bool existed) {
  auto replaced = platform::Rename(fresh, destination);
  if (replaced) return {};
  if (!existed) return replaced;
  const std::string aside =
      destination + ".old-" + platform::NewUuid().value_or("00000000").substr(0, 8);
  if (auto moved = platform::Rename(destination, aside); !moved) return replaced;
  if (auto placed = platform::Rename(fresh, destination); !placed) {
    (void)platform::Rename(aside, destination);
    return placed;
  }
  logging::Info("Binary in use at " + destination + " moved aside to " + aside);
  (void)RemoveFile(aside);
  return {};
}

void writeTextOrDie(const std::string& content, const std::string& path) {
  auto file = platform::OpenFile(path, platform::OpenMode::kWriteTruncate, 0644);
  if (!file) logging::Fatal("Error writing file " + path + ": " + file.error().text);
  // A manifest cut short must not pass for a written one.
  if (auto written = platform::WriteAll(file->Get(), content); !written)
    logging::Fatal("Error writing file " + path + ": " + written.error().text);
}

}  // namespace

InstallStatus CreateOrReplaceBinary(const std::string& source, const std::string& destination) {
  removeSetAside(destination);
  auto info = platform::Stat(destination);
  const bool missing = info && info->kind == platform::FileKind::kMissing;
  auto failed = [&](const Error& error) {
    logging::Error("Cannot install binary from " + source + " to " + destination, error);
    return kFailed;
  };

  if (!missing) {
    auto source_sum = GetSha256Checksum(source);
    if (!source_sum) return failed(source_sum.error());
    // A destination that cannot be read (locked by security software, for instance) counts as
    // different: replacing it is the only way to be sure of its content.
    auto destination_sum = GetSha256Checksum(destination);
    if (destination_sum && *destination_sum == *source_sum) {
      logging::Debug("Binary unchanged from " + source + " to " + destination);
      return kUnchanged;
    }
  }

  const std::string fresh = destination + ".new";
  if (auto copied = copyExecutable(source, fresh); !copied) return failed(copied.error());
  if (auto placed = replaceWith(fresh, destination, !missing); !placed) {
    (void)platform::RemovePath(fresh);
    return failed(placed.error());
  }
  logging::Info("Binary created from " + source + " to " + destination);
  return missing ? kCreated : kUpdated;
}

InstallStatus CreateOrReplaceTextFile(const std::string& content, const std::string& path) {
  auto info = platform::Stat(path);
  if (!info) logging::Fatal("Error reading file " + path + ": " + info.error().text);
  if (info->kind == platform::FileKind::kMissing) {
    writeTextOrDie(content, path);
    logging::Info("Text file created in " + path);
    return kCreated;
  }
  auto old = platform::ReadFileText(path);
  if (!old) logging::Fatal("Error reading file " + path + ": " + old.error().text);
  if (*old == content) {
    logging::Debug("Text file unchanged in " + path);
    return kUnchanged;
  }
  writeTextOrDie(content, path);
  logging::Info("Text file updated in " + path);
  return kUpdated;
}

Expected<std::string> GetSha256Checksum(const std::string& path) {
  auto file = platform::OpenFile(path, platform::OpenMode::kRead);
  if (!file) return Fail(file.error());
  platform::Digest digest(platform::Digest::Kind::kSha256);
  if (auto read = platform::DigestStream(digest, file->Get()); !read)
    return Fail(readError(path, read.error()));
  return digest.HexDigest();
}

Expected<std::string> GetMd5Checksum(platform::NativeHandle file) {
  auto position = platform::Seek(file, 0, platform::SeekFrom::kCurrent);
  struct Restore {
    platform::NativeHandle file;
    std::optional<std::uint64_t> position;
    ~Restore() {
      if (position)
        (void)platform::Seek(file, static_cast<std::int64_t>(*position),
                             platform::SeekFrom::kStart);
    }
  } restore{file, position ? std::optional<std::uint64_t>(*position) : std::nullopt};

  // Without the start, the digest would cover only part of the file and still look valid.
  if (auto start = platform::Seek(file, 0, platform::SeekFrom::kStart); !start)
    return Fail(start.error());
  platform::Digest digest(platform::Digest::Kind::kMd5);
  if (auto read = platform::DigestStream(digest, file); !read) return Fail(read.error());
  return digest.HexDigest();
}

Status RemoveDir(const std::string& path) {
  auto info = platform::LinkStat(path);
  if (!info) return Fail(info.error());
  // A missing folder is an error here; the platform's removal counts it as already done.
  if (info->kind == platform::FileKind::kMissing) return platform::RemovePath(path);
  return platform::RemoveAll(path);
}

Status RemoveFile(const std::string& path) { return platform::RemovePath(path); }

}  // namespace iohelper
