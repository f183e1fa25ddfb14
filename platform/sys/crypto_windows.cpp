// Implementation here must contain only Win32 specific code.
#include <windows.h>
// These need the types that windows.h declares, so they come after it.
#include <bcrypt.h>

#include <vector>

#include "platform/sys/crypto.h"

namespace platform {

struct Digest::Impl {
  BCRYPT_ALG_HANDLE algorithm = nullptr;  // Owned.
  BCRYPT_HASH_HANDLE hash = nullptr;      // Owned.
  ULONG size = 0;                         // Digest length in bytes.
};

Digest::Digest(Kind kind) : impl_(std::make_unique<Impl>()) {
  BCryptOpenAlgorithmProvider(
      &impl_->algorithm, kind == Kind::kSha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_MD5_ALGORITHM,
      nullptr, 0);
  ULONG got = 0;
  BCryptGetProperty(impl_->algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&impl_->size),
                    sizeof impl_->size, &got, 0);
  BCryptCreateHash(impl_->algorithm, &impl_->hash, nullptr, 0, nullptr, 0, 0);
}

Digest::~Digest() {
  if (impl_->hash != nullptr) BCryptDestroyHash(impl_->hash);
  if (impl_->algorithm != nullptr) BCryptCloseAlgorithmProvider(impl_->algorithm, 0);
}

void Digest::Update(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    BCryptHashData(impl_->hash, const_cast<PUCHAR>(p), chunk, 0);
    p += chunk;
    size -= chunk;
  }
}

std::string Digest::HexDigest() {
  std::vector<unsigned char> digest(impl_->size);
  BCryptFinishHash(impl_->hash, digest.data(), impl_->size, 0);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

Status SecureRandom(void* buffer, size_t size) {
  NTSTATUS status = BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) return Fail(SystemError(static_cast<long>(status), "BCryptGenRandom"));
  return {};
}

}  // namespace platform
