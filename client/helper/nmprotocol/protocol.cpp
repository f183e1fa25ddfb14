#include "client/helper/nmprotocol/protocol.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace nmprotocol {
namespace {

// One write lock per stream for the whole process, so that frames never interleave on a
// stream and a final message never cuts into a relayed one. Not one lock for all streams: a
// write to the client binary that waits for it to read would then hold up the passing on of
// the answers that it is busy writing, and it reads again only once they are passed on.
std::mutex& WriteLock(platform::NativeHandle stream) {
  // Never destroyed: tasks may write at exit. A handle value used again later shares the lock
  // of its earlier use, which is harmless.
  static auto* guard = new std::mutex();
  static auto* locks = new std::map<platform::NativeHandle, std::unique_ptr<std::mutex>>();
  std::lock_guard hold(*guard);
  std::unique_ptr<std::mutex>& lock = (*locks)[stream];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

// A body is first given a buffer of at most this size; a larger one grows as its bytes
// arrive, so a peer that announces gigabytes and sends nothing costs no memory.
constexpr size_t kInitialBodyBuffer = 4u << 20;

// The least room a FrameBuffer allocates, so that a run of small frames and then a large one
// do not each allocate anew.
constexpr size_t kFirstFrameBuffer = 64u << 10;

// Fills `buffer[0, size)` from the stream. Returns the bytes read before the end of the stream.
Expected<size_t> ReadFull(platform::NativeHandle stream, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    auto n = platform::Read(stream, buffer + done, size - done);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

std::uint32_t decodeLength(const unsigned char* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

void encodeLength(std::uint32_t n, char* out) {
  out[0] = static_cast<char>(n & 0xff);
  out[1] = static_cast<char>((n >> 8) & 0xff);
  out[2] = static_cast<char>((n >> 16) & 0xff);
  out[3] = static_cast<char>((n >> 24) & 0xff);
}

std::unexpected<Error> tooLarge(size_t size) {
  return Fail("message of " + std::to_string(size) + " bytes is more than this process can hold");
}

// Reads a body of `size` bytes, of which the first `done` are already in place, into room
// that `reserve(room, done)` makes for `room` body bytes, keeping the `done` bytes read so far,
// and that it returns the start of. Room is made for at most kInitialBodyBuffer bytes at first
// (and never less than `done`) and doubles as the bytes arrive.
template <typename Reserve>
Status readBody(platform::NativeHandle stream, size_t size, size_t done, Reserve reserve) {
  size_t room = std::max(done, std::min(size, kInitialBodyBuffer));
  char* body = reserve(room, done);
  while (done < size) {
    if (done == room) {
      room = size - room <= room ? size : room * 2;  // Doubles without overflowing.
      body = reserve(room, done);
    }
    auto n = ReadFull(stream, body + done, room - done);
    if (!n) return Fail(n.error());
    done += *n;
    if (done < room) {
      return Fail("unexpected end of stream inside a message (" + std::to_string(done) + " of " +
                  std::to_string(size) + " bytes)");
    }
  }
  return {};
}

std::string shortLength(size_t got) {
  return "unexpected end of stream inside a frame length (" + std::to_string(got) + " of 4 bytes)";
}

}  // namespace

Expected<std::optional<std::uint32_t>> readMessageLength(platform::NativeHandle stream) {
  unsigned char header[kMessageHeaderSize];
  auto n = ReadFull(stream, reinterpret_cast<char*>(header), sizeof header);
  if (!n) return Fail(n.error());
  if (*n == 0) return std::optional<std::uint32_t>();
  if (*n < sizeof header) return Fail(shortLength(*n));
  return std::optional<std::uint32_t>(decodeLength(header));
}

Expected<std::optional<std::string>> ReadMessage(platform::NativeHandle stream) {
  auto length = readMessageLength(stream);
  if (!length) return Fail(length.error());
  if (!*length) return std::optional<std::string>();
  const size_t size = **length;

  std::string body;
  if (size > body.max_size()) return tooLarge(size);
  try {
    // The bytes are read into the string's room as it stands: nothing is written twice. The
    // size is returned as asked for: GCC 12's library may pass a larger one to the operation.
    auto read = readBody(stream, size, 0, [&body](size_t room, size_t) {
      body.resize_and_overwrite(room, [room](char*, size_t) { return room; });
      return body.data();
    });
    if (!read) return Fail(read.error());
  } catch (const std::bad_alloc&) {
    return tooLarge(size);
  }
  return std::optional<std::string>(std::move(body));
}

Status WriteMessage(std::string_view message, platform::NativeHandle stream) {
  if (message.size() > 0xffffffffu) return Fail("message too large for a frame");
  char header[kMessageHeaderSize];
  encodeLength(static_cast<std::uint32_t>(message.size()), header);
  std::lock_guard lock(WriteLock(stream));
  return platform::WriteAll(stream, std::string_view(header, sizeof header), message);
}

char* FrameBuffer::reserve(size_t body_size, size_t keep) {
  const size_t need = kMessageHeaderSize + body_size;
  if (need > capacity_) {
    const size_t capacity = std::max(need, kFirstFrameBuffer);
    std::unique_ptr<char[]> grown(new char[capacity]);  // Not value-initialised: no zero fill.
    if (data_) std::memcpy(grown.get(), data_.get(), kMessageHeaderSize + keep);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  return data_.get() + kMessageHeaderSize;
}

Expected<bool> ReadFrame(platform::NativeHandle stream, FrameBuffer& frame) {
  // Bytes read past the last frame are the start of this one: they move to the front. A
  // buffer grown for one huge frame is given back rather than kept while the stream waits.
  const size_t last = kMessageHeaderSize + frame.size_;
  size_t have = frame.filled_ > last ? frame.filled_ - last : 0;
  frame.size_ = 0;
  frame.filled_ = 0;
  try {
    if (!frame.data_ || frame.capacity_ > kMessageHeaderSize + kInitialBodyBuffer) {
      std::unique_ptr<char[]> fresh(new char[kFirstFrameBuffer]);
      if (have > 0) std::memcpy(fresh.get(), frame.data_.get() + last, have);
      frame.data_ = std::move(fresh);
      frame.capacity_ = kFirstFrameBuffer;
    } else if (have > 0) {
      std::memmove(frame.data_.get(), frame.data_.get() + last, have);
    }
  } catch (const std::bad_alloc&) {
    return Fail("no memory for a frame buffer");
  }

  // The length, and in the same read whatever of the stream has arrived behind it, up to the
  // first allocation's size: a small frame costs one read.
  while (have < kMessageHeaderSize) {
    auto n = platform::Read(stream, frame.data_.get() + have, kFirstFrameBuffer - have);
    if (!n) return Fail(n.error());
    if (*n == 0) {
      if (have == 0) return false;
      return Fail(shortLength(have));
    }
    have += *n;
  }
  const size_t size = decodeLength(reinterpret_cast<const unsigned char*>(frame.data_.get()));
  if (size > std::numeric_limits<size_t>::max() - kMessageHeaderSize) return tooLarge(size);
  const size_t body_have = have - kMessageHeaderSize;
  if (body_have < size) {
    // The rest of the body is read exactly: nothing past this frame.
    try {
      auto read = readBody(stream, size, body_have, [&frame](size_t room, size_t done) {
        return frame.reserve(room, done);
      });
      if (!read) return Fail(read.error());
    } catch (const std::bad_alloc&) {
      return tooLarge(size);
    }
    have = kMessageHeaderSize + size;
  }
  frame.size_ = size;
  frame.filled_ = have;
  return true;
}

Status WriteFrame(const FrameBuffer& frame, platform::NativeHandle stream) {
  std::lock_guard lock(WriteLock(stream));
  return platform::WriteAll(stream, frame.frame());
}

}  // namespace nmprotocol
