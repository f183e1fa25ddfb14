// Native messaging frames: a 4-byte little-endian length, then that many bytes.
//
// Threading: each stream has one reading task. Every WriteMessage in the process takes the
// process-wide write lock of its stream for its write, so frames never interleave on a stream;
// writes to different streams do not wait for each other.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/stream.h"

namespace nmprotocol {

inline constexpr size_t kMessageHeaderSize = 4;
static_assert(kMessageHeaderSize == sizeof(std::uint32_t));

// Reads one frame. A message (possibly empty) on success; nothing when the stream ended
// cleanly before the first byte of a frame; an error when reading failed or the stream ended
// inside a frame, or when the length is more than this process can hold.
Expected<std::optional<std::string>> ReadMessage(platform::NativeHandle stream);

// Writes one frame with one write, under the stream's process-wide write lock.
Status WriteMessage(std::string_view message, platform::NativeHandle stream);

// A frame as it stands on the stream, its 4-byte length in front of its body in one buffer, so
// that a relay passes it on with one write and no copy. The buffer is used again for the next
// frame read into it; one grown past the first allocation of a body is given back before the
// next frame is read. The read of a length may take bytes of the stream behind it (at most
// 64 KiB in all): they stay in the buffer for the next ReadFrame, so a stream read with
// ReadFrame is read with the same buffer until its end. Used by one task at a time.
class FrameBuffer {
 public:
  // Both only after a ReadFrame that returned true.
  std::string_view body() const { return {data_.get() + kMessageHeaderSize, size_}; }
  // The whole frame: length and body.
  std::string_view frame() const { return {data_.get(), kMessageHeaderSize + size_}; }

 private:
  friend Expected<bool> ReadFrame(platform::NativeHandle stream, FrameBuffer& frame);
  // Makes room for a body of `body_size` bytes, keeping the length and the first `keep` bytes
  // of the body. Returns where the body starts. Throws std::bad_alloc.
  char* reserve(size_t body_size, size_t keep);

  std::unique_ptr<char[]> data_;  // Length, then body; not initialised beyond what was read.
  size_t capacity_ = 0;           // Bytes at data_.
  size_t size_ = 0;               // Bytes of the body of the last frame read.
  size_t filled_ = 0;             // Bytes read into data_: that frame, then any read past it.
};

// Reads one frame into `frame`, with the outcomes of ReadMessage: true for a whole frame, false
// at a clean end before its first byte, an error otherwise (the frame's contents are then
// unspecified).
Expected<bool> ReadFrame(platform::NativeHandle stream, FrameBuffer& frame);

// Writes a frame read by ReadFrame as it stands, with one write under the stream's write lock.
Status WriteFrame(const FrameBuffer& frame, platform::NativeHandle stream);

// The frame length, or nothing at a clean end before its first byte.
Expected<std::optional<std::uint32_t>> readMessageLength(platform::NativeHandle stream);

}  // namespace nmprotocol
