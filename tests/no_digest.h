// The system's digest library without a SHA-256 (as a library configured for algorithms that
// the program cannot use has none) for a test's duration: libcrypto's default properties ask
// for a provider that does not exist, so that every algorithm fetched afterwards fails, until
// they are set back. ok() is false where this cannot be done (Windows' BCrypt has no such
// switch).
#pragma once

#ifndef _WIN32
#include <dlfcn.h>
#include <openssl/evp.h>
#endif

namespace testing_support {

class NoDigest {
 public:
  NoDigest() {
#ifndef _WIN32
    // The very library the program loads (dlopen gives the one already loaded).
    void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    set_ = reinterpret_cast<decltype(&EVP_set_default_properties)>(
        ::dlsym(library, "EVP_set_default_properties"));
    ok_ = set_ != nullptr && set_(nullptr, "provider=no-such-provider") == 1;
#endif
  }
  ~NoDigest() {
#ifndef _WIN32
    if (ok_) set_(nullptr, "");
#endif
  }
  NoDigest(const NoDigest&) = delete;
  NoDigest& operator=(const NoDigest&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
#ifndef _WIN32
  decltype(&EVP_set_default_properties) set_ = nullptr;
#endif
};

}  // namespace testing_support
