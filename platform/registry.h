// The registry: advapi32 on Windows; on Linux a stand-in store of our own with the semantics the
// program relies on (keys as folders under $HOME/.config/corvadesk-registry, names compared
// without regard to case, string and DWORD values, a default value with the empty name).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"

namespace platform::registry {

enum class Root { kCurrentUser, kLocalMachine };

// An open key. Move-only; closed on destruction.
class Key {
 public:
  Key() = default;
  Key(Key&& other) noexcept;
  Key& operator=(Key&& other) noexcept;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key();

  // Creates or opens a key, non-volatile, with query value, set value and create sub-key access
  // (0x0007) and no registry-view flag. `existed` tells whether it was there before.
  static Expected<Key> CreateOrOpen(Root root, const std::string& path, bool* existed);
  // Opens an existing key for querying values only.
  static Expected<Key> OpenForQuery(Root root, const std::string& path);

  // A string value (REG_SZ or REG_EXPAND_SZ, unexpanded); nothing when the value does not exist;
  // an error for a value of another type. The default value has the empty name.
  Expected<std::optional<std::string>> GetString(const std::string& name) const;
  // A DWORD value; nothing when it does not exist; an error for another type.
  Expected<std::optional<std::uint32_t>> GetDword(const std::string& name) const;

  Status SetString(const std::string& name, const std::string& value);  // REG_SZ.
  Status SetDword(const std::string& name, std::uint32_t value);

 private:
  std::intptr_t handle_ = 0;  // HKEY on Windows; an index into the stand-in's open keys elsewhere.
  std::string path_;          // The stand-in's folder of the key (POSIX only).
};

// Deletes a key that has no sub-keys; fails for a key with sub-keys and for a missing key.
Status DeleteKey(Root root, const std::string& path);

}  // namespace platform::registry
