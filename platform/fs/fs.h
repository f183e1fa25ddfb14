// Paths, folders and files, in UTF-8. Paths are joined with the platform's separator.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/stream.h"
#include "platform/base/ticks.h"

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

// kLink is a symbolic link, a junction or any other reparse point; only the calls that do not
// follow links (ListDir, LinkStat) give it.
enum class FileKind { kMissing, kFile, kDirectory, kLink, kOther };

struct FileInfo {
  FileKind kind = FileKind::kMissing;
  std::uint64_t size = 0;
  FileTime modified;  // Full precision the system keeps.
};

// Information about a path, following links. A path that does not exist gives kind kMissing, not
// an error.
Expected<FileInfo> Stat(const std::string& path);
// The same about the path itself: a link is not followed and gives kLink.
Expected<FileInfo> LinkStat(const std::string& path);
// Information about an open file.
Expected<FileInfo> StatHandle(NativeHandle handle);
// True when `path` itself (not followed if it is a link) is the file open as `handle`.
Expected<bool> IsSameFile(NativeHandle handle, const std::string& path);

// What tells a file from every other one on the machine while it exists: its volume and its
// number there. Two handles open at different times are on the same file when their ids match.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};
Expected<FileId> FileIdOf(NativeHandle handle);

// Sets the modification time. A time the system's interface cannot take is an error, never another
// time (some file systems still clamp what they are given to their own range: ext4 to 1901-2446).
Status SetModTime(const std::string& path, FileTime time);

// Sets permission bits. On Windows only the owner-write bit counts: without it the read-only
// attribute is set, with it cleared.
Status SetMode(const std::string& path, unsigned mode);

struct DirEntry {
  std::string name;
  FileKind kind = FileKind::kOther;
};
// The entries of a folder, without "." and "..", in byte order of their names.
Expected<std::vector<DirEntry>> ListDir(const std::string& path);

// The program's removals. Neither ever follows a symbolic link, junction or other reparse point,
// at any depth: a link is removed as a link, whatever it points to. Both clear the read-only
// attribute on Windows first, and RemoveAll makes folders writable for their owner on POSIX so that
// their entries can go.
//
// Removes a file, a link or an empty folder.
Status RemovePath(const std::string& path);
// Removes a path with everything below it; a missing path is no error. Entries that cannot be
// removed are passed over; what stays shows in the error of the path's own removal.
Status RemoveAll(const std::string& path);

// Our folders are used only when they are real folders, since a link would take what the program
// writes or removes there somewhere else. Gives an error naming the path when it is a link, is
// missing or is not a folder.
Status RequireRealFolder(const std::string& path);
// Makes sure `root` is a folder of ours (creating it and its missing parents first when it is
// missing), held for the rest of the process (HoldOwnFolder: a link of the user's own to a folder
// of the user's own is followed, any other link refused), then creates each of `names` below the
// one before, relative to it, each a real folder. Refuses at the first that is a link, before
// anything is created inside it.
Status MakeRealFolders(const std::string& root, std::initializer_list<std::string_view> names,
                       unsigned mode);
// Renames, replacing an existing file at the destination.
Status Rename(const std::string& from, const std::string& to);

enum class OpenMode {
  kRead,           // Existing file, reading.
  kWriteTruncate,  // Created if absent, emptied if present, writing.
  kWriteNew,       // Created; fails when the file exists.
  kAppend,         // Created if absent, every write goes to the end.
  kWriteAlone,     // As kWriteTruncate, but on Windows nobody else may write, rename or delete
                   // the file while it is open (others may still read it).
};
// Opens a file. Files are shared for reading and writing with other processes (except
// kWriteAlone, above); only kRead also lets others delete or rename the file while it is open.
// `mode` is used when the file is made.
Expected<UniqueHandle> OpenFile(const std::string& path, OpenMode open_mode, unsigned mode = 0600);

// Moves the read/write position; returns the new position from the start.
enum class SeekFrom { kStart, kCurrent, kEnd };
Expected<std::uint64_t> Seek(NativeHandle handle, std::int64_t offset, SeekFrom from);

// Reads a whole file into memory. For small files only (manifests, settings).
Expected<std::string> ReadFileText(const std::string& path);

}  // namespace platform
