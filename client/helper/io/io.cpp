#include "client/helper/io/io.h"

#include <optional>
#include <vector>

#include "client/helper/log/log.h"
#include "platform/fs/fs.h"
#include "platform/fs/fs_folder.h"
#include "platform/sys/crypto.h"

namespace iohelper {
namespace {

// The error of a failed read of `path`, naming the file (the stream layer does not know it).
Error readError(const std::string& path, const Error& error) {
  if (error.SystemCode() == 0) return error.In("read " + path);
  return platform::SystemError(error.SystemCode(), "read " + path);
}

// The name of the new copy beside `name`, cleared for its exclusive creation: whatever was left
// there (an earlier attempt's file, a link, a pipe or a folder planted in its place) is removed
// as itself, a folder with everything below it and never through a link. The creation never
// goes through anything put there meanwhile; it fails.
std::string clearedNewName(const platform::Folder& folder, const std::string& name) {
  const std::string fresh = name + ".new";
  if (auto info = folder.EntryInfo(fresh); info && info->kind != platform::FileKind::kMissing)
    (void)folder.RemoveTree(fresh);
  return fresh;
}

// Copies every byte of `source` into the new file `target` of `folder`, permission bits 0755 set
// through the open file. A target that could not be completed is removed again.
Status copyExecutable(const std::string& source, const platform::Folder& folder,
                      const std::string& target) {
  auto in = platform::OpenFile(source, platform::OpenMode::kRead);
  if (!in) return Fail(in.error());
  const std::string target_path = platform::JoinPath({folder.Path(), target});
  auto out = folder.OpenFile(target, platform::OpenMode::kWriteNew, 0755);
  if (!out) return Fail(out.error());
  auto abandon = [&](Error error) {
    out->Reset();
    (void)folder.Remove(target);
    return Fail(std::move(error));
  };
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    auto n = platform::Read(in->Get(), buffer.data(), buffer.size());
    if (!n) return abandon(readError(source, n.error()));
    if (*n == 0) break;
    if (auto written = platform::WriteAll(out->Get(), buffer.data(), *n); !written)
      return abandon(written.error().In("write " + target_path));
  }
  // The creation's bits pass through the umask.
  (void)platform::SetHandleMode(out->Get(), 0755);
  return {};
}

// Removes the executables that earlier installs had to move aside because they were running.
// Those still running stay until a later install.
void removeSetAside(const platform::Folder& folder, const std::string& name) {
  auto entries = folder.List();
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.kind == platform::FileKind::kFile && entry.name.starts_with(name + ".old-"))
      (void)folder.Remove(entry.name);
  }
}

// Puts a finished copy in place of the destination. Windows refuses to replace an executable
// that is running (the browser may be running the installed host), but lets it be renamed; so
// when the plain replacement fails, the old file is renamed aside and the new one takes its name.
Status replaceWith(const platform::Folder& folder, const std::string& fresh,
                   const std::string& name, bool existed) {
  auto replaced = folder.Rename(fresh, name);
  if (replaced) return {};
  if (!existed) return replaced;
  const std::string aside = name + ".old-" + platform::NewUuid().value_or("00000000").substr(0, 8);
  if (auto moved = folder.Rename(name, aside); !moved) return replaced;
  if (auto placed = folder.Rename(fresh, name); !placed) {
    (void)folder.Rename(aside, name);
    return placed;
  }
  logging::Info("Binary in use at " + platform::JoinPath({folder.Path(), name}) +
                " moved aside to " + platform::JoinPath({folder.Path(), aside}));
  (void)folder.Remove(aside);
  return {};
}

// Writes the text into a new file of `folder` and renames it over `name`: a link or another
// file of someone else's that stands at `name` is replaced, never written through.
void writeTextOrDie(const std::string& content, const platform::Folder& folder,
                    const std::string& name, const std::string& path) {
  const std::string fresh = clearedNewName(folder, name);
  auto file = folder.OpenFile(fresh, platform::OpenMode::kWriteNew, 0644);
  if (!file) logging::Fatal("Error writing file " + path + ": " + file.error().text);
  // A manifest cut short must not pass for a written one.
  auto written = platform::WriteAll(file->Get(), content);
  if (written) written = platform::SetHandleMode(file->Get(), 0644);
  file->Reset();
  if (written) written = folder.Rename(fresh, name);
  if (!written) {
    (void)folder.Remove(fresh);
    logging::Fatal("Error writing file " + path + ": " + written.error().text);
  }
}

// The content of the file `name` of `folder`, read as the entry itself: none for a link, which is
// then replaced as a file with other content would be.
Expected<std::optional<std::string>> readOwnText(const platform::Folder& folder,
                                                 const std::string& name) {
  auto info = folder.EntryInfo(name);
  if (!info) return Fail(info.error());
  // A link, and anything else that is no plain file (a pipe, a device), is replaced unread.
  if (info->kind == platform::FileKind::kLink || info->kind == platform::FileKind::kOther)
    return std::optional<std::string>();
  auto file = folder.OpenFile(name, platform::OpenMode::kRead);
  // A link that only the open shows (Wine shows no Unix link to a file before), and a file that
  // is refused as not the user's own (another user's, or one that others can write), count as
  // different content: replacing them is the only way to a file of ours.
  if (!file && (platform::Folder::RefusedAsLink(file.error()) ||
                (info->kind == platform::FileKind::kFile && file.error().SystemCode() != 0)))
    return std::optional<std::string>();
  if (!file) return Fail(file.error());
  std::string out;
  char buffer[65536];
  for (;;) {
    auto n = platform::Read(file->Get(), buffer, sizeof buffer);
    if (!n) return Fail(readError(platform::JoinPath({folder.Path(), name}), n.error()));
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  return std::optional<std::string>(std::move(out));
}

// The digest of the file `name` of `folder`, opened as the entry itself (a link gives an error).
Expected<std::string> ownSha256(const platform::Folder& folder, const std::string& name) {
  auto file = folder.OpenFile(name, platform::OpenMode::kRead);
  if (!file) return Fail(file.error());
  platform::Digest digest(platform::Digest::Kind::kSha256);
  if (auto read = platform::DigestStream(digest, file->Get()); !read)
    return Fail(readError(platform::JoinPath({folder.Path(), name}), read.error()));
  return digest.HexDigest();
}

}  // namespace

InstallStatus CreateOrReplaceBinary(const std::string& source, const std::string& destination) {
  auto folder = platform::Folder::Open(platform::DirName(destination));
  if (!folder) {
    logging::Error("Cannot install binary from " + source + " to " + destination, folder.error());
    return kFailed;
  }
  return CreateOrReplaceBinary(source, *folder, platform::BaseName(destination));
}

InstallStatus CreateOrReplaceBinary(const std::string& source, const platform::Folder& folder,
                                    const std::string& name) {
  const std::string destination = platform::JoinPath({folder.Path(), name});
  removeSetAside(folder, name);
  auto info = folder.EntryInfo(name);
  const bool missing = info && info->kind == platform::FileKind::kMissing;
  auto failed = [&](const Error& error) {
    logging::Error("Cannot install binary from " + source + " to " + destination, error);
    return kFailed;
  };

  if (!missing) {
    auto source_sum = GetSha256Checksum(source);
    if (!source_sum) return failed(source_sum.error());
    // A destination that cannot be read (locked by security software, for instance), or that is
    // a link, counts as different: replacing it is the only way to be sure of its content.
    auto destination_sum = ownSha256(folder, name);
    if (destination_sum && *destination_sum == *source_sum) {
      logging::Debug("Binary unchanged from " + source + " to " + destination);
      return kUnchanged;
    }
  }

  const std::string fresh = clearedNewName(folder, name);
  if (auto copied = copyExecutable(source, folder, fresh); !copied) return failed(copied.error());
  if (auto placed = replaceWith(folder, fresh, name, !missing); !placed) {
    (void)folder.Remove(fresh);
    return failed(placed.error());
  }
  logging::Info("Binary created from " + source + " to " + destination);
  return missing ? kCreated : kUpdated;
}

InstallStatus CreateOrReplaceTextFile(const std::string& content, const std::string& path) {
  auto folder = platform::Folder::Open(platform::DirName(path));
  if (!folder) logging::Fatal("Error writing file " + path + ": " + folder.error().text);
  return CreateOrReplaceTextFile(content, *folder, platform::BaseName(path));
}

InstallStatus CreateOrReplaceTextFile(const std::string& content, const platform::Folder& folder,
                                      const std::string& name) {
  const std::string path = platform::JoinPath({folder.Path(), name});
  auto info = folder.EntryInfo(name);
  if (!info) logging::Fatal("Error reading file " + path + ": " + info.error().text);
  if (info->kind == platform::FileKind::kMissing) {
    writeTextOrDie(content, folder, name, path);
    logging::Info("Text file created in " + path);
    return kCreated;
  }
  auto old = readOwnText(folder, name);
  if (!old) logging::Fatal("Error reading file " + path + ": " + old.error().text);
  if (*old && **old == content) {
    logging::Debug("Text file unchanged in " + path);
    return kUnchanged;
  }
  writeTextOrDie(content, folder, name, path);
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
