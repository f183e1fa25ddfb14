// A folder for one unit test, removed with everything in it when the test ends. Works on both
// builds (under Wine too): it goes through the platform layer, with UTF-8 paths.
#pragma once

#include <string>

#include "platform/crypto.h"
#include "platform/environ.h"
#include "platform/fs.h"

namespace testing_support {

class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string base = platform::GetEnv("TMPDIR").value_or("");
    if (base.empty()) base = platform::GetEnv("TEMP").value_or("");
    if (base.empty()) base = "/tmp";
    path_ = platform::JoinPath({base, "corvadesk-unit-" + platform::NewUuid().value_or("x")});
    (void)platform::MakeDirs(path_, 0700);
  }
  ~ScopedTempDir() { (void)platform::RemoveAll(path_); }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  // A path inside the folder.
  std::string Join(std::string_view name) const { return platform::JoinPath({path_, name}); }

 private:
  std::string path_;  // The folder, owned.
};

// Writes a whole file, creating its folder; false on failure.
inline bool WriteTestFile(const std::string& path, std::string_view content) {
  (void)platform::MakeDirs(platform::DirName(path), 0700);
  auto file = platform::OpenFile(path, platform::OpenMode::kWriteTruncate, 0644);
  return file && platform::WriteAll(file->Get(), content).has_value();
}

}  // namespace testing_support
