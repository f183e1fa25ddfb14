// A folder for one unit test, removed with everything in it when the test ends. Works on both
// builds (under Wine too): it goes through the platform layer, with UTF-8 paths.
#pragma once

#include <optional>
#include <string>

#include "platform/fs/fs.h"
#include "platform/process/environ.h"
#include "platform/sys/crypto.h"

namespace testing_support {

class ScopedTempDir {
 public:
  ScopedTempDir() : ScopedTempDir(std::string()) {}
  // A folder inside `base` (the usual temporary folder when empty).
  explicit ScopedTempDir(std::string base) {
    if (base.empty()) base = platform::GetEnv("TMPDIR").value_or("");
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

// A folder whose file system keeps file times far from now (years 1601 to 10000 and beyond) as
// they are set: ext4 clamps them to 1901-2446 and so does Wine on it, tmpfs keeps them. Empty
// for the usual temporary folder; none when there is no such folder (tests then skip).
inline std::optional<std::string> AnyTimeBase() {
  static const std::optional<std::string> base = []() -> std::optional<std::string> {
    const bool windows = platform::PathSeparator() == '\\';
    for (std::string candidate :
         {std::string(), std::string(windows ? "Z:\\dev\\shm" : "/dev/shm")}) {
      if (!candidate.empty() && platform::Stat(candidate).value_or(platform::FileInfo{}).kind !=
                                    platform::FileKind::kDirectory)
        continue;
      ScopedTempDir probe(candidate);
      const std::string file = probe.Join("probe");
      auto made = platform::OpenFile(file, platform::OpenMode::kWriteTruncate);
      if (!made) continue;
      made->Reset();
      const platform::FileTime far{253402300800LL, 0};  // 10000-01-01.
      if (platform::SetModTime(file, far) &&
          platform::Stat(file).value_or(platform::FileInfo{}).modified == far)
        return candidate;
    }
    return std::nullopt;
  }();
  return base;
}

// Writes a whole file, creating its folder; false on failure.
inline bool WriteTestFile(const std::string& path, std::string_view content) {
  (void)platform::MakeDirs(platform::DirName(path), 0700);
  auto file = platform::OpenFile(path, platform::OpenMode::kWriteTruncate, 0644);
  return file && platform::WriteAll(file->Get(), content).has_value();
}

}  // namespace testing_support
