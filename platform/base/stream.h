// Byte streams on native handles: the standard streams, pipes and open files.
// Reads and writes go straight to the system (never through a C runtime text mode), so frames
// pass through unchanged on both platforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace platform {

// A file descriptor on POSIX, a HANDLE on Windows. Not owned.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kInvalidHandle = -1;

NativeHandle StdIn();
NativeHandle StdOut();
NativeHandle StdErr();

// Reads at most `size` bytes. Returns 0 at the end of the stream, in both of its forms: a read
// of zero bytes, and a pipe whose writer has gone (Windows reports that as an error).
Expected<size_t> Read(NativeHandle handle, void* buffer, size_t size);

// Writes every byte, or fails. A pipe whose reader has gone is a failure.
Status WriteAll(NativeHandle handle, const void* data, size_t size);
inline Status WriteAll(NativeHandle handle, std::string_view data) {
  return WriteAll(handle, data.data(), data.size());
}
// Writes `first` and then `second` as one write: gathered by the system on POSIX, joined into
// one buffer first on Windows.
Status WriteAll(NativeHandle handle, std::string_view first, std::string_view second);

void Close(NativeHandle handle);

// Owns a native handle and closes it on destruction. Move-only.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(NativeHandle handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  NativeHandle Get() const { return handle_; }
  bool Valid() const { return handle_ != kInvalidHandle; }
  NativeHandle Release() { return std::exchange(handle_, kInvalidHandle); }
  void Reset(NativeHandle handle = kInvalidHandle) {
    if (handle_ != kInvalidHandle) Close(handle_);
    handle_ = handle;
  }

 private:
  NativeHandle handle_ = kInvalidHandle;  // The owned handle, or kInvalidHandle.
};

// An anonymous pipe. Neither end is inherited by child processes unless passed explicitly.
struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};
Expected<Pipe> CreatePipe();

// How many bytes the pipe whose writing end is `write_end` holds: a write of at most that many
// into it while it is empty returns without waiting for its reader.
Expected<size_t> PipeCapacity(NativeHandle write_end);

// Writes text to standard error as it stands; failures are ignored (there is nowhere to report).
void WriteStderr(std::string_view text);

}  // namespace platform
