// The registry: advapi32 on Windows; on Linux a stand-in store of our own with the semantics the
// program relies on (keys as folders under $HOME/.config/corvadesk-registry, names compared
// without regard to case, string, DWORD and binary values, a default value with the empty name).
//
// The stand-in keeps each root in its own folder ("HKCU", "HKLM"). The environment variable
// CORVADESK_REGISTRY_DIR, when set, names the folder that holds the roots instead of
// $HOME/.config/corvadesk-registry; unit tests use it to stay out of the user's home.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/error.h"

namespace platform::registry {

enum class Root { kCurrentUser, kLocalMachine };

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE", for messages.
const char* RootName(Root root);

// An open key. Move-only; closed on destruction. Key paths use backslashes between names, as
// on Windows ("SOFTWARE\\Google\\Chrome").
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
  // A binary value (REG_BINARY), its bytes as they are; nothing when it does not exist; an error
  // for another type.
  Expected<std::optional<std::string>> GetBinary(const std::string& name) const;

  Status SetString(const std::string& name, const std::string& value);  // REG_SZ.
  Status SetDword(const std::string& name, std::uint32_t value);
  Status SetBinary(const std::string& name, const std::string& bytes);  // REG_BINARY.

  // Closes the key now; later calls fail. Destruction does the same.
  void Close();

 private:
  // HKEY on Windows. In the stand-in: 0 closed, 1 open for querying, 2 open for writing too.
  std::intptr_t handle_ = 0;
  std::string path_;  // The stand-in's folder of the key (POSIX only).
};

// Deletes a key that has no sub-keys; fails for a key with sub-keys and for a missing key.
Status DeleteKey(Root root, const std::string& path);

}  // namespace platform::registry
