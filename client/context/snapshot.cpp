// Metadata snapshots: a DriveFile stored as "metadata.json" in its file's folder.
#include "client/context/context.h"
#include "client/context/drive_file_json.h"
#include "client/helper/log/log.h"
#include "platform/fs/fs.h"
#include "platform/sys/crypto.h"

namespace context {
namespace {

constexpr std::string_view kSnapshotName = "metadata.json";

}  // namespace

PathResult Context::getMetadataSnapshotPath(std::string_view id) const {
  Expected<std::string> dir = GetFileDir(id);
  if (!dir) return {std::string(kSnapshotName), Fail(dir.error())};
  return {platform::JoinPath({*dir, kSnapshotName}), {}};
}

Status Context::SaveMetadataSnapshot(DriveFile file) const {
  PathResult snapshot = getMetadataSnapshotPath(file.id);
  if (!snapshot.status) {
    logging::Error("get MetadataSnapshot path " + file.id, snapshot.status.error());
    return snapshot.status;
  }

  // The whole text is made before anything is written, and it reaches the snapshot's name only
  // by a rename once it is complete on disk: a save that fails, or a reader that comes in
  // between, never finds an empty or partial snapshot, and the previous one stays.
  Expected<std::string> text = EncodeDriveFile(file);
  if (!text) {
    logging::Error("saveMetadataSnapshot Encode", text.error());
    return Fail(text.error());
  }

  // A name of its own for each save, so that two saves of one id do not write the same file.
  std::string temporary = snapshot.path + "." + platform::NewUuid().value_or("save") + ".tmp";
  auto out = platform::OpenFile(temporary, platform::OpenMode::kWriteNew, 0666);
  if (!out) {
    logging::Error("create MetadataSnapshot file " + file.id, out.error());
    return Fail(out.error());
  }
  Status written = platform::WriteAll(out->Get(), *text);
  out->Reset();
  if (!written) {
    (void)platform::RemovePath(temporary);
    logging::Error("saveMetadataSnapshot Encode", written.error());
    return written;
  }
  if (Status placed = platform::Rename(temporary, snapshot.path); !placed) {
    (void)platform::RemovePath(temporary);
    logging::Error("create MetadataSnapshot file " + file.id, placed.error());
    return placed;
  }

  logging::Info("SaveMetadataSnapshot done on fid:" + file.id);
  return {};
}

SnapshotRead Context::GetMetadataFromSnapshot(std::string_view id) const {
  PathResult snapshot = getMetadataSnapshotPath(id);
  if (!snapshot.status) return {DriveFile{}, snapshot.status};
  // Most often the file is missing because nothing was saved yet, an ordinary case for callers.
  auto in = platform::OpenFile(snapshot.path, platform::OpenMode::kRead);
  if (!in) return {DriveFile{}, Fail(in.error())};

  SnapshotRead read;
  if (Status decoded = ReadDriveFile(in->Get(), read.file); !decoded) {
    read.status = Fail("decode " + snapshot.path + ": " + decoded.error().text);
    return read;
  }
  logging::Debug("GetMetadataFromSnapshot done on fid:" + read.file.id);
  return read;
}

}  // namespace context
