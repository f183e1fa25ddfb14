#include "client/autoupdater/local.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/fs/fs_folder.h"
#include "platform/sys/crypto.h"
#include "tests/log_recorder.h"
#include "tests/no_digest.h"
#include "tests/temp_dir.h"

namespace autoupdater {
namespace {

TEST(IsPlainVersion, AcceptsOneFolderNameOnly) {
  for (const char* ok : {"1.2.3", "1.0.0-beta_2", "v1", "...a", "a b", "1.0+build", "é"})
    EXPECT_TRUE(isPlainVersion(ok)) << ok;
  for (const char* refused : {"", ".", "..", "a/b", "/", "a\\b", "..\\x", "C:", "a:b", "1.0.",
                              "1.0 ", "a*", "a?", "a<b", "a>b", "a|b", "a\"b", "a\tb", "a\x7f"})
    EXPECT_FALSE(isPlainVersion(refused)) << refused;
  EXPECT_FALSE(isPlainVersion(std::string("..\0x", 4)));
}

// A folder name has at most 255 bytes; a longer version is refused before it costs anything.
TEST(IsPlainVersion, RefusesWhatIsLongerThanAFolderName) {
  EXPECT_TRUE(isPlainVersion(std::string(255, 'a')));
  EXPECT_FALSE(isPlainVersion(std::string(256, 'a')));
  EXPECT_FALSE(isPlainVersion(std::string(60 << 20, 'a')));
}

TEST(IsPlainVersion, RefusesWindowsDeviceNamesInEveryFormWindowsReads) {
  // Any case; alone, before an extension, with spaces before the dot (Windows drops them);
  // the part before the first dot counts; the superscript digits one, two and three.
  const char* devices[] = {"nul",           "NUL",        "Nul",      "con",     "CON",
                           "prn",           "aux",        "AuX",      "com1",    "COM9",
                           "com0",          "lpt1",       "LPT9",     "lPt0",    "nul.txt",
                           "NUL.tar.gz",    "con.1.2.3",  "com1.2.3", "lpt5.x",  "nul .txt",
                           "NUL   .x",      "com1 .0",    "nul..x",   "aux. .x", "com\xc2\xb9",
                           "LPT\xc2\xb2.x", "com\xc2\xb3"};
  for (const char* name : devices) {
    EXPECT_TRUE(isDeviceName(name)) << name;
    EXPECT_FALSE(isPlainVersion(name)) << name;
  }
  const char* names[] = {"null",  "nul1",        "con1",     "com10", "com",     "lpt",   "comx",
                         "lpt1x", "nul-1.0",     "nulx.txt", "a.nul", "1.0.con", "x nul", " nul",
                         "co",    "com\xc2\xb4", "com\xc2",  "c0n",   "1.2.3"};
  for (const char* name : names) {
    EXPECT_FALSE(isDeviceName(name)) << name;
    EXPECT_TRUE(isPlainVersion(name)) << name;
  }
  // With nothing after the spaces Windows would strip them too; that is refused on its own.
  EXPECT_FALSE(isPlainVersion("nul "));
}

TEST(CheckBinary, RefusesAVersionThatIsNotOneFolderBeforeAnyFolderOrRequest) {
  testing_support::ScopedTempDir cache;
  testing_support::LogRecorder log;
  for (const char* version : {"..", "a/b", "a\\b", "C:x", "nul", "Com1 .x"}) {
    BinaryPath result = checkBinary(version, cache.path());
    EXPECT_EQ(result.code, exitcodes::BinaryNotAvailable) << version;
    EXPECT_EQ(result.path, "");
  }
  auto entries = platform::ListDir(cache.path());
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(entries->empty());
  ASSERT_EQ(log.Messages().size(), 6u);
  EXPECT_EQ(log.Messages()[4], "Expected version cannot name a folder: nul");
  EXPECT_EQ(log.Messages()[0], "Expected version cannot name a folder: ..");
}

TEST(GetBinaryFolderPath, CreatesTheFolderOrSaysWhyNot) {
  testing_support::ScopedTempDir cache;
  BinaryPath made = getBinaryFolderPath("1.2.3", cache.Join("deep"));
  ASSERT_EQ(made.code, exitcodes::Ok);
  EXPECT_EQ(made.path, platform::JoinPath({cache.path(), "deep", "binary", "1.2.3"}));
  EXPECT_EQ(platform::Stat(made.path)->kind, platform::FileKind::kDirectory);
  EXPECT_EQ(getBinaryFolderPath("1.2.3", cache.Join("deep")).code, exitcodes::Ok);

  ASSERT_TRUE(testing_support::WriteTestFile(cache.Join("file"), "in the way"));
  testing_support::LogRecorder log;
  BinaryPath blocked = getBinaryFolderPath("1.2.3", cache.Join("file"));
  EXPECT_EQ(blocked.code, exitcodes::CannotOpenBinaryForWriting);
  EXPECT_EQ(blocked.path, "");
  ASSERT_EQ(log.LevelsAndMessages().size(), 1u);
  EXPECT_EQ(log.LevelsAndMessages()[0],
            "error: Cannot create folder " +
                platform::JoinPath({cache.path(), "file", "binary", "1.2.3"}));
}

TEST(GetBinaryPath, NamesTheFileByTenDigits) {
  EXPECT_EQ(getBinaryPath(platform::JoinPath({"c", "binary", "1"}), "3fa9c2e17b0123456789"),
            platform::JoinPath({"c", "binary", "1", "corvadesk-3fa9c2e17b.exe"}));
}

TEST(GetBinaryDownloadPath, AppendsAFreshVersion4Uuid) {
  const std::string binary = platform::JoinPath({"c", "corvadesk-3fa9c2e17b.exe"});
  std::string a = getBinaryDownloadPath(binary);
  std::string b = getBinaryDownloadPath(binary);
  EXPECT_NE(a, b);
  ASSERT_EQ(a.compare(0, binary.size(), binary), 0);
  EXPECT_TRUE(std::regex_match(
      a.substr(binary.size()),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a;
}

// Through the held folder, as checkBinary hashes: the whole file, held open for starting.
TEST(GetLocalHash, DigestOfTheWholeFileHeldOpenOrWhyNot) {
  testing_support::ScopedTempDir dir;
  auto folder = platform::Folder::Open(dir.path());
  ASSERT_TRUE(folder.has_value()) << folder.error().text;
  testing_support::LogRecorder log;
  LocalHash missing = getLocalHash(*folder, "missing");
  EXPECT_EQ(missing.code, exitcodes::BinaryNotAvailable);
  EXPECT_FALSE(missing.file.Valid());

  ASSERT_TRUE(testing_support::WriteTestFile(dir.Join("abc"), "abc"));
  LocalHash abc = getLocalHash(*folder, "abc");
  EXPECT_EQ(abc.code, exitcodes::Ok);
  EXPECT_EQ(abc.hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(abc.digest_error.has_value());
  ASSERT_TRUE(abc.file.Valid());
  auto info = platform::StatHandle(abc.file.Get());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->size, 3u);

  // Larger than one read, so the stream is fed in several pieces.
  std::string big(3 * 1024 * 1024 + 17, 'z');
  big[2 * 1024 * 1024] = 'y';
  ASSERT_TRUE(testing_support::WriteTestFile(dir.Join("big"), big));
  platform::Digest digest(platform::Digest::Kind::kSha256);
  digest.Update(big.data(), big.size());
  EXPECT_EQ(getLocalHash(*folder, "big").hash, digest.HexDigest());
  EXPECT_TRUE(log.Messages().empty());

  // A folder is no file to hash: refused when opened, with its warning. (The Windows build's
  // program files are checked on the Windows side.)
  if (platform::PathSeparator() == '\\') return;
  ASSERT_TRUE(platform::MakeDirs(dir.Join("folder"), 0700).has_value());
  LocalHash refused = getLocalHash(*folder, "folder");
  EXPECT_EQ(refused.code, exitcodes::CannotOpenBinaryForReading);
  EXPECT_FALSE(refused.digest_error.has_value());
  ASSERT_EQ(log.LevelsAndMessages().size(), 1u);
  EXPECT_EQ(log.LevelsAndMessages()[0], "warning: Cannot open file " + dir.Join("folder"));
}

// Everything below the held folder is reached relative to it, never by its path: once the path
// names another folder (swapped after the hold), the hash, the placing and the clean-up still
// work in the folder held and leave the one at the path alone. (Windows refuses the rename of a
// held folder.)
TEST(HeldFolder, IsWorkedInWhateverItsPathNamesLater) {
  if (platform::PathSeparator() == '\\') GTEST_SKIP() << "a held folder cannot be renamed";
  testing_support::ScopedTempDir dir;
  const std::string binary = "corvadesk-0123456789.exe";
  const std::string stale = binary + "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string download = binary + "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const auto old = std::chrono::system_clock::now() - kLongestDownload - std::chrono::minutes(1);
  for (const char* name : {"version", "other"}) {
    const std::string folder = dir.Join(name);
    ASSERT_TRUE(testing_support::WriteTestFile(platform::JoinPath({folder, binary}), name));
    ASSERT_TRUE(testing_support::WriteTestFile(platform::JoinPath({folder, stale}), name));
    ASSERT_TRUE(platform::SetModTime(platform::JoinPath({folder, stale}), old).has_value());
    ASSERT_TRUE(testing_support::WriteTestFile(platform::JoinPath({folder, download}), "abc"));
  }
  auto held = platform::Folder::Open(dir.Join("version"));
  ASSERT_TRUE(held.has_value()) << held.error().text;
  ASSERT_TRUE(platform::Rename(dir.Join("version"), dir.Join("moved")).has_value());
  ASSERT_TRUE(platform::Rename(dir.Join("other"), dir.Join("version")).has_value());

  platform::Digest digest(platform::Digest::Kind::kSha256);
  digest.Update("version", 7);
  EXPECT_EQ(getLocalHash(*held, binary).hash, digest.HexDigest());
  EXPECT_EQ(removeStaleDownloads(*held, std::chrono::system_clock::now()),
            std::vector<std::string>{stale});
  ASSERT_TRUE(placeDownload(*held, download, binary).has_value());
  EXPECT_EQ(getLocalHash(*held, binary).hash,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  EXPECT_EQ(*platform::ReadFileText(dir.Join("moved/" + binary)), "abc");
  EXPECT_EQ(platform::Stat(dir.Join("moved/" + stale))->kind, platform::FileKind::kMissing);
  EXPECT_EQ(platform::Stat(dir.Join("moved/" + download))->kind, platform::FileKind::kMissing);
  // The folder now at the path is as it was.
  EXPECT_EQ(*platform::ReadFileText(dir.Join("version/" + binary)), "other");
  EXPECT_EQ(*platform::ReadFileText(dir.Join("version/" + stale)), "other");
  EXPECT_EQ(*platform::ReadFileText(dir.Join("version/" + download)), "abc");
}

// A digest that cannot be computed verifies nothing, and says so: no digest to compare (which
// would only ever mismatch, and be downloaded again five times), no file held for starting, and
// an error of its own for the caller's line instead of a warning about the file.
TEST(GetLocalHash, ADigestThatCannotBeComputedIsAnErrorOfItsOwn) {
  testing_support::ScopedTempDir dir;
  ASSERT_TRUE(testing_support::WriteTestFile(dir.Join("abc"), "abc"));
  auto folder = platform::Folder::Open(dir.path());
  ASSERT_TRUE(folder.has_value()) << folder.error().text;
  testing_support::LogRecorder log;
  LocalHash failed;
  {
    testing_support::NoDigest no_digest;
    if (!no_digest.ok()) GTEST_SKIP() << "the digest library cannot be made to fail here";
    failed = getLocalHash(*folder, "abc");
  }
  EXPECT_EQ(failed.code, exitcodes::CannotOpenBinaryForReading);
  EXPECT_EQ(failed.hash, "");
  EXPECT_FALSE(failed.file.Valid());
  ASSERT_TRUE(failed.digest_error.has_value());
  EXPECT_EQ(failed.digest_error->text, "the SHA-256 digest cannot be computed");
  EXPECT_TRUE(log.Messages().empty());
  // The library back: the same file is hashed as ever.
  EXPECT_EQ(getLocalHash(*folder, "abc").hash,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A hold on the binary path makes the rename fail for a while: on Windows another launch that
// has the binary open (without delete sharing), elsewhere a folder that stands there until its
// owner removes it. The download is put in place once the hold ends, not before.
TEST(PlaceDownload, WaitsForAHoldOnTheBinaryPathToEnd) {
  testing_support::ScopedTempDir dir;
  auto folder = platform::Folder::Open(dir.path());
  ASSERT_TRUE(folder.has_value()) << folder.error().text;
  const bool windows = platform::PathSeparator() == '\\';
  const std::string binary = "corvadesk-0123456789.exe";
  const std::string download = binary + "0f8fad5b-d9cb-469f-a165-70867728950e";
  ASSERT_TRUE(testing_support::WriteTestFile(dir.Join(download), "abc"));
  LocalHash held;
  if (windows) {
    ASSERT_TRUE(testing_support::WriteTestFile(dir.Join(binary), "held by another launch"));
    held = getLocalHash(*folder, binary);
    ASSERT_TRUE(held.file.Valid());
  } else {
    ASSERT_TRUE(platform::MakeDirs(dir.Join(binary), 0700));
  }
  // The hold is real: the download cannot take its place while it lasts.
  ASSERT_FALSE(folder->Rename(download, binary));

  std::atomic<bool> released = false;
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;  // Before the hold ends, so that a place after it always sees it.
    if (windows) {
      held.file.Reset();
    } else {
      (void)folder->Remove(binary);
    }
  });
  Status placed = placeDownload(*folder, download, binary);
  const bool placed_after_release = released;
  release.join();
  ASSERT_TRUE(placed) << placed.error().text;
  EXPECT_TRUE(placed_after_release);
  EXPECT_EQ(getLocalHash(*folder, binary).hash,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(platform::Stat(dir.Join(download))->kind, platform::FileKind::kMissing);

  // What stays in the way is given up on, and the download is left to its owner to remove.
  const std::string in_the_way = "corvadesk-abcdef0123.exe";
  ASSERT_TRUE(testing_support::WriteTestFile(dir.Join(in_the_way + "/inside"), "x"));
  ASSERT_TRUE(testing_support::WriteTestFile(dir.Join(download), "abc"));
  EXPECT_FALSE(placeDownload(*folder, download, in_the_way));
  EXPECT_EQ(platform::Stat(dir.Join(download))->kind, platform::FileKind::kFile);
}

TEST(RemoveStaleDownloads, RemovesOnlyOurDownloadsThatNoRunCanStillWrite) {
  testing_support::ScopedTempDir dir;
  const auto now = std::chrono::system_clock::now();
  const auto stale = now - kLongestDownload - std::chrono::minutes(1);
  const auto fresh = now - kLongestDownload + std::chrono::minutes(1);
  const std::string binary = "corvadesk-0123456789.exe";
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Entry {
    std::string name;
    std::chrono::system_clock::time_point modified;
    bool removed;
  };
  const Entry entries[] = {
      {binary + uuid, stale, true},
      {"corvadesk-abcdef0123.exe" + uuid, now - std::chrono::hours(24 * 400), true},
      {"corvadesk-abcdef0124.exe" + uuid, fresh, false},  // A download that may still run.
      {binary, stale, false},                             // A binary, not a download.
      {"corvadesk-ABCDEF0125.exe" + uuid, stale, false},  // Not a name this program gives.
      {binary + uuid.substr(0, 35), stale, false},
      {binary + uuid + "x", stale, false},
      {binary + "0f8fad5b-d9cb-469f-a165_70867728950e", stale, false},
      {"notes.txt", stale, false},
  };
  for (const Entry& e : entries) {
    ASSERT_TRUE(testing_support::WriteTestFile(dir.Join(e.name), "partial"));
    ASSERT_TRUE(platform::SetModTime(dir.Join(e.name), e.modified)) << e.name;
  }
  // A folder with a download's name is no download.
  const std::string folder_name = "corvadesk-1111111111.exe" + uuid;
  ASSERT_TRUE(platform::MakeDirs(dir.Join(folder_name), 0700));
  ASSERT_TRUE(platform::SetModTime(dir.Join(folder_name), stale));

  auto folder = platform::Folder::Open(dir.path());
  ASSERT_TRUE(folder.has_value()) << folder.error().text;
  std::vector<std::string> removed = removeStaleDownloads(*folder, now);
  std::vector<std::string> expected_removed;
  std::vector<std::string> expected_left = {folder_name};
  for (const Entry& e : entries) (e.removed ? expected_removed : expected_left).push_back(e.name);
  std::sort(removed.begin(), removed.end());
  std::sort(expected_removed.begin(), expected_removed.end());
  EXPECT_EQ(removed, expected_removed);
  auto left = platform::ListDir(dir.path());
  ASSERT_TRUE(left.has_value());
  std::vector<std::string> left_names;
  for (const auto& entry : *left) left_names.push_back(entry.name);
  std::sort(expected_left.begin(), expected_left.end());
  EXPECT_EQ(left_names, expected_left);
}

}  // namespace
}  // namespace autoupdater
