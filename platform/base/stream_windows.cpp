// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include <string>

#include "platform/base/stream.h"

namespace platform {
namespace {

HANDLE H(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle N(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

}  // namespace

NativeHandle StdIn() { return N(GetStdHandle(STD_INPUT_HANDLE)); }
NativeHandle StdOut() { return N(GetStdHandle(STD_OUTPUT_HANDLE)); }
NativeHandle StdErr() { return N(GetStdHandle(STD_ERROR_HANDLE)); }

Expected<size_t> Read(NativeHandle handle, void* buffer, size_t size) {
  DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(H(handle), buffer, want, &got, nullptr)) {
    DWORD code = GetLastError();
    // The writer of a pipe has closed its end: that is the end of the stream.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return Fail(SystemError(static_cast<long>(code), "read"));
  }
  return got;
}

Status WriteAll(NativeHandle handle, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(H(handle), p, chunk, &written, nullptr)) return Fail(LastError("write"));
    if (written == 0) return Fail("write: short write", 0);
    p += written;
    size -= written;
  }
  return {};
}

Status WriteAll(NativeHandle handle, std::string_view first, std::string_view second) {
  // WriteFile takes one buffer: a pipe reader then sees the two parts arrive together.
  std::string joined;
  joined.reserve(first.size() + second.size());
  joined.append(first).append(second);
  return WriteAll(handle, joined.data(), joined.size());
}

void Close(NativeHandle handle) { CloseHandle(H(handle)); }

Expected<Pipe> CreatePipe() {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  // A large buffer keeps a 1 MiB frame from being split into many small pipe transfers.
  if (!::CreatePipe(&r, &w, nullptr, 1 << 20)) return Fail(LastError("pipe"));
  return Pipe{UniqueHandle(N(r)), UniqueHandle(N(w))};
}

Expected<size_t> PipeCapacity(NativeHandle write_end) {
  // An anonymous pipe has one buffer size, the one asked for when it was made.
  DWORD out_size = 0;
  if (!GetNamedPipeInfo(H(write_end), nullptr, &out_size, nullptr, nullptr)) {
    return Fail(LastError("pipe size"));
  }
  return static_cast<size_t>(out_size);
}

void WriteStderr(std::string_view text) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  (void)WriteAll(N(h), text);
}

}  // namespace platform
