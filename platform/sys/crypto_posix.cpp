// libcrypto, loaded on the first digest rather than with the program.
//
// Loading and relocating libcrypto costs a process about a millisecond. The crash watch's
// watcher, one of the two processes of every launch, never takes a digest; the copy takes its
// first one while libcurl, which needs libcrypto too, is still loading. So the program is not
// linked with libcrypto: only its headers are used here, and the functions a digest needs are
// looked up when the first digest is made.
//
// Threading: the library is loaded once, whichever task comes first; the others wait for it.
// Failure: when libcrypto cannot be loaded, a digest stays empty (it takes no data and its
// digest is the empty text), as a digest of the Windows back end whose algorithm cannot be
// opened does; an empty text never matches the digest of a file.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>

#include "platform/base/symbol_posix.h"
#include "platform/sys/crypto.h"

// The library's name carries the major version of its binary interface, which the headers name.
#if OPENSSL_VERSION_MAJOR != 3
#error \
    "platform/sys/crypto_posix.cpp loads libcrypto.so.3; the headers are of another major version"
#endif

namespace platform {
namespace {

constexpr char kLibrary[] = "libcrypto.so.3";

struct Crypto {
  decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  bool loaded = false;  // Every function found.
};

const Crypto& crypto() {
  static const Crypto loaded = [] {
    Crypto c;
    // Never closed: the process uses it until it ends.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return c;
    c.loaded = FindSymbol(library, "EVP_MD_CTX_new", c.ctx_new) &&
               FindSymbol(library, "EVP_MD_CTX_free", c.ctx_free) &&
               FindSymbol(library, "EVP_sha256", c.sha256) &&
               FindSymbol(library, "EVP_md5", c.md5) &&
               FindSymbol(library, "EVP_DigestInit_ex", c.init) &&
               FindSymbol(library, "EVP_DigestUpdate", c.update) &&
               FindSymbol(library, "EVP_DigestFinal_ex", c.final);
    return c;
  }();
  return loaded;
}

}  // namespace

struct Digest::Impl {
  EVP_MD_CTX* ctx = nullptr;  // Owned; null when libcrypto could not be loaded.
};

Digest::Digest(Kind kind) : impl_(std::make_unique<Impl>()) {
  const Crypto& c = crypto();
  if (!c.loaded) return;
  impl_->ctx = c.ctx_new();
  c.init(impl_->ctx, kind == Kind::kSha256 ? c.sha256() : c.md5(), nullptr);
}

Digest::~Digest() {
  if (impl_->ctx != nullptr) crypto().ctx_free(impl_->ctx);
}

void Digest::Update(const void* data, size_t size) {
  if (impl_->ctx != nullptr) crypto().update(impl_->ctx, data, size);
}

std::string Digest::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (impl_->ctx != nullptr) crypto().final(impl_->ctx, digest, &size);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

Status SecureRandom(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(LastError("getrandom"));
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace platform
