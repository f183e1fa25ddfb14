// Native messaging frames: a 4-byte little-endian length, then that many bytes.
//
// Threading: each stream has one reading task. Every WriteMessage in the process takes the
// process-wide write lock of its stream for its write, so frames never interleave on a stream;
// writes to different streams do not wait for each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/stream.h"

namespace nmprotocol {

inline constexpr size_t kMessageHeaderSize = 4;
static_assert(kMessageHeaderSize == sizeof(std::uint32_t));

// Reads one frame. A message (possibly empty) on success; nothing when the stream ended
// cleanly before the first byte of a frame; an error when reading failed or the stream ended
// inside a frame, or when the length is more than this process can hold.
Expected<std::optional<std::string>> ReadMessage(platform::NativeHandle stream);

// Writes one frame with one write, under the stream's process-wide write lock.
Status WriteMessage(std::string_view message, platform::NativeHandle stream);

// The frame length, or nothing at a clean end before its first byte.
Expected<std::optional<std::uint32_t>> readMessageLength(platform::NativeHandle stream);

}  // namespace nmprotocol
