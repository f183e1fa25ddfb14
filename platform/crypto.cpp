// The parts of the digests and random values that are the same on both platforms.
#include "platform/crypto.h"

#include <cstdio>
#include <vector>

namespace platform {

Expected<std::uint64_t> DigestStream(Digest& digest, NativeHandle stream) {
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    auto n = Read(stream, buffer.data(), buffer.size());
    if (!n) return Fail(n.error());
    if (*n == 0) return total;
    digest.Update(buffer.data(), *n);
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
