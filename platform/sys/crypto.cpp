// The parts of the digests and random values that are the same on both platforms.
#include "platform/sys/crypto.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

namespace platform {

Expected<std::uint64_t> DigestStream(Digest& digest, NativeHandle stream) {
  // Short memory is an error of this call, never an exception that ends a task: a megabyte at
  // a time, or a page when even that cannot be had.
  constexpr size_t kBuffer = 1 << 20;
  constexpr size_t kSmallBuffer = 4096;
  size_t size = kBuffer;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) {
    size = kSmallBuffer;
    buffer.reset(new (std::nothrow) char[size]);
  }
  if (!buffer) return Fail("no memory for reading the file to digest", ENOMEM);
  std::uint64_t total = 0;
  for (;;) {
    auto n = Read(stream, buffer.get(), size);
    if (!n) return Fail(n.error());
    if (*n == 0) return total;
    digest.Update(buffer.get(), *n);
    total += *n;
  }
}

Expected<std::string> NewUuid() {
  unsigned char b[16];
  if (auto random = SecureRandom(b, sizeof b); !random) return Fail(random.error());
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // Version 4.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return std::string(text, 36);
}

}  // namespace platform
