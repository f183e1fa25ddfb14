#include "client/autoupdater/local.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/crypto.h"
#include "platform/fs.h"
#include "tests/log_recorder.h"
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

TEST(CheckBinary, RefusesAVersionThatIsNotOneFolderBeforeAnyFolderOrRequest) {
  testing_support::ScopedTempDir cache;
  testing_support::LogRecorder log;
  for (const char* version : {"..", "a/b", "a\\b", "C:x"}) {
    BinaryPath result = checkBinary(version, cache.path());
    EXPECT_EQ(result.code, exitcodes::BinaryNotAvailable) << version;
    EXPECT_EQ(result.path, "");
  }
  auto entries = platform::ListDir(cache.path());
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(entries->empty());
  ASSERT_EQ(log.Messages().size(), 4u);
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

TEST(GetLocalHash, DigestOfTheWholeFileOrWhyNot) {
  testing_support::ScopedTempDir dir;
  testing_support::LogRecorder log;
  EXPECT_EQ(getLocalHash(dir.Join("missing")).code, exitcodes::BinaryNotAvailable);

  ASSERT_TRUE(testing_support::WriteTestFile(dir.Join("abc"), "abc"));
  LocalHash abc = getLocalHash(dir.Join("abc"));
  EXPECT_EQ(abc.code, exitcodes::Ok);
  EXPECT_EQ(abc.hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Larger than one read, so the stream is fed in several pieces.
  std::string big(3 * 1024 * 1024 + 17, 'z');
  big[2 * 1024 * 1024] = 'y';
  ASSERT_TRUE(testing_support::WriteTestFile(dir.Join("big"), big));
  platform::Digest digest(platform::Digest::Kind::kSha256);
  digest.Update(big.data(), big.size());
  EXPECT_EQ(getLocalHash(dir.Join("big")).hash, digest.HexDigest());
  EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
}  // namespace autoupdater
