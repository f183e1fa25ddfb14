// Digests (BCrypt on Windows, OpenSSL libcrypto on Linux) and secure random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/base/stream.h"

namespace platform {

// A streaming digest. Feed it pieces, then take the digest once.
// Threading: one task at a time; separate digests may run on separate tasks at once.
class Digest {
 public:
  enum class Kind { kSha256, kMd5 };
  explicit Digest(Kind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Update(const void* data, size_t size);
  // The digest as lowercase hexadecimal digits (64 for SHA-256, 32 for MD5).
  std::string HexDigest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;  // The system's digest state.
};

// Feeds a stream from its current position to its end into a digest. Returns the bytes read,
// or the read error (the digest then holds what was read before it).
Expected<std::uint64_t> DigestStream(Digest& digest, NativeHandle stream);

// Fills the buffer from the system's secure random source.
Status SecureRandom(void* buffer, size_t size);

// A random version-4 UUID in its 36-character text form, lowercase.
Expected<std::string> NewUuid();

}  // namespace platform
