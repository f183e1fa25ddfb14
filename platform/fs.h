// Paths, folders and files, in UTF-8. Paths are joined with the platform's separator.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/stream.h"

namespace platform {

// '\\' on Windows, '/' elsewhere.
char PathSeparator();
// True for the separators the platform accepts ('/' everywhere, '\\' too on Windows).
bool IsPathSeparator(char c);

// The shortest path equal to `path` by lexical processing: separators normalised to the
// platform's own, doubled separators and "." elements removed, ".." resolved where possible,
// no trailing separator. An empty path becomes ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty parts with the separator and cleans the result; "" when all are empty.
std::string JoinPath(std::initializer_list<std::string_view> parts);

// Everything but the last element (cleaned), and the last element.
std::string DirName(std::string_view path);
std::string BaseName(std::string_view path);

// Creates the folder and its missing parents with the given permission bits (where the file
// system has them). An existing folder is no error.
Status MakeDirs(const std::string& path, unsigned mode);

enum class FileKind { kMissing, kFile, kDirectory, kOther };

struct FileInfo {
  FileKind kind = FileKind::kMissing;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;  // Full precision the system keeps.
};

// Information about a path. A path that does not exist gives kind kMissing, not an error.
Expected<FileInfo> Stat(const std::string& path);
// Information about an open file.
Expected<FileInfo> StatHandle(NativeHandle handle);

Status SetModTime(const std::string& path, std::chrono::system_clock::time_point time);

// Sets permission bits. On Windows only the owner-write bit counts: without it the read-only
// attribute is set, with it cleared.
Status SetMode(const std::string& path, unsigned mode);

struct DirEntry {
  std::string name;
  FileKind kind = FileKind::kOther;
};
// The entries of a folder, without "." and "..", in byte order of their names.
Expected<std::vector<DirEntry>> ListDir(const std::string& path);

// Removes a file or an empty folder.
Status RemovePath(const std::string& path);
// Removes a path with everything below it; a missing path is no error.
Status RemoveAll(const std::string& path);
// Renames, replacing an existing file at the destination.
Status Rename(const std::string& from, const std::string& to);

enum class OpenMode {
  kRead,           // Existing file, reading.
  kWriteTruncate,  // Created if absent, emptied if present, writing.
  kWriteNew,       // Created; fails when the file exists.
  kAppend,         // Created if absent, every write goes to the end.
};
// Opens a file. Files are shared for reading and writing with other processes; only kRead also
// lets others delete or rename the file while it is open. `mode` is used when the file is made.
Expected<UniqueHandle> OpenFile(const std::string& path, OpenMode open_mode, unsigned mode = 0600);

// Moves the read/write position; returns the new position from the start.
enum class SeekFrom { kStart, kCurrent, kEnd };
Expected<std::uint64_t> Seek(NativeHandle handle, std::int64_t offset, SeekFrom from);

// Reads a whole file into memory. For small files only (manifests, settings).
Expected<std::string> ReadFileText(const std::string& path);

}  // namespace platform
