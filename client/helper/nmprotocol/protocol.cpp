#include "client/helper/nmprotocol/protocol.h"

#include <algorithm>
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

}  // namespace

Expected<std::optional<std::uint32_t>> readMessageLength(platform::NativeHandle stream) {
  unsigned char header[kMessageHeaderSize];
  auto n = ReadFull(stream, reinterpret_cast<char*>(header), sizeof header);
  if (!n) return Fail(n.error());
  if (*n == 0) return std::optional<std::uint32_t>();
  if (*n < sizeof header) {
    return Fail("unexpected end of stream inside a frame length (" + std::to_string(*n) +
                " of 4 bytes)");
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(header[0]) |
                                      static_cast<std::uint32_t>(header[1]) << 8 |
                                      static_cast<std::uint32_t>(header[2]) << 16 |
                                      static_cast<std::uint32_t>(header[3]) << 24);
}

Expected<std::optional<std::string>> ReadMessage(platform::NativeHandle stream) {
  auto length = readMessageLength(stream);
  if (!length) return Fail(length.error());
  if (!*length) return std::optional<std::string>();
  const size_t size = **length;

  std::string body;
  if (size > body.max_size()) {
    return Fail("message of " + std::to_string(size) + " bytes is more than this process can hold");
  }
  size_t done = 0;
  try {
    body.resize(std::min(size, kInitialBodyBuffer));
    while (done < size) {
      if (done == body.size()) body.resize(std::min(size, body.size() * 2));
      auto n = ReadFull(stream, body.data() + done, body.size() - done);
      if (!n) return Fail(n.error());
      done += *n;
      if (done < body.size()) {
        return Fail("unexpected end of stream inside a message (" + std::to_string(done) + " of " +
                    std::to_string(size) + " bytes)");
      }
    }
  } catch (const std::bad_alloc&) {
    return Fail("message of " + std::to_string(size) + " bytes is more than this process can hold");
  }
  return std::optional<std::string>(std::move(body));
}

Status WriteMessage(std::string_view message, platform::NativeHandle stream) {
  if (message.size() > 0xffffffffu) return Fail("message too large for a frame");
  const auto n = static_cast<std::uint32_t>(message.size());
  std::string frame;
  frame.reserve(kMessageHeaderSize + message.size());
  frame += static_cast<char>(n & 0xff);
  frame += static_cast<char>((n >> 8) & 0xff);
  frame += static_cast<char>((n >> 16) & 0xff);
  frame += static_cast<char>((n >> 24) & 0xff);
  frame += message;
  std::lock_guard lock(WriteLock(stream));
  return platform::WriteAll(stream, frame);
}

}  // namespace nmprotocol
