// The local file cache: copies of cloud-drive files in a cache folder, each in a folder named by
// the file's id, with a metadata snapshot ("metadata.json") beside the copy.
//
// Nothing is locked. Calls for different file ids are independent; calls for the same id from
// several tasks at once must be kept apart by the caller.
#pragma once

#include <string>
#include <string_view>

#include "client/context/drive_file.h"
#include "client/env/env.h"
#include "platform/base/error.h"

namespace context {

// A path that comes back together with the status of the call that made it. On a failure the
// path is what the operation got that far; callers look at the status first.
struct PathResult {
  std::string path;
  Status status;
};

// A record read from a snapshot; on a failure, as far as it was filled.
struct SnapshotRead {
  DriveFile file;
  Status status;
};

// What GetLocalFile found: the record describing the local copy, the copy's path and the status.
struct LocalFile {
  DriveFile file;
  std::string path;
  Status status;
};

// The record through which command handlers use the cache. Passed by value, never changed
// after it is made.
struct Context {
  env::Env Env;          // The resolved environment; the cache reads nothing from it.
  std::string CacheDir;  // Root folder of the cached files, supplied by whoever makes this.

  // The file's folder, created (owner only) when missing. An id that does not name a single
  // folder inside the cache root (one with a slash, a backslash or a NUL, or one made only of
  // full stops and spaces with two or more full stops) is refused and nothing is created.
  Expected<std::string> GetFileDir(std::string_view id) const;

  // The path of the file's local copy: its folder joined with its local name, the cloud name
  // made safe, cut to 100 bytes and given the extension its MIME type calls for. Creates the
  // folder, but neither creates nor opens the file. A local name that the file system would
  // take for the folder's snapshot gets a "_" in front.
  PathResult GetFilePath(std::string_view name, std::string_view id,
                         std::string_view mime_type) const;

  // Replaces the snapshot of the record's id with the record. A failed save leaves the previous
  // snapshot as it was.
  Status SaveMetadataSnapshot(DriveFile file) const;

  // The record in the snapshot of a file id.
  SnapshotRead GetMetadataFromSnapshot(std::string_view id) const;

  // The given record with md5Checksum and modifiedTime taken from the local copy, and the copy's
  // path. The given record is never changed.
  LocalFile GetLocalFile(const DriveFile& file) const;

 private:
  // The snapshot's path in the file's folder, which it creates.
  PathResult getMetadataSnapshotPath(std::string_view id) const;
};

}  // namespace context
