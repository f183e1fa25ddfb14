#include <gtest/gtest.h>

#include <chrono>

#include "client/context/context.h"
#include "client/context/naming.h"
#include "platform/fs/fs.h"
#include "tests/log_capture.h"
#include "tests/temp_dir.h"

namespace context {
namespace {

using namespace std::chrono;
using testing_support::LogCapture;
using testing_support::ScopedTempDir;

platform::FileTime At(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  const auto time = sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
                    milliseconds{ms};
  const auto whole = floor<seconds>(time);
  return {whole.time_since_epoch().count(),
          static_cast<std::int32_t>(duration_cast<nanoseconds>(time - whole).count())};
}

TEST(FormatModificationTime, WritesUtcWithTrimmedMillisecondsForAnyYearItCanWrite) {
  const std::pair<platform::FileTime, const char*> cases[] = {
      {At(2021, 3, 4, 10, 11, 12, 345), "2021-03-04T10:11:12.345Z"},
      {At(2021, 3, 4, 10, 11, 12, 300), "2021-03-04T10:11:12.3Z"},
      {At(2021, 3, 4, 10, 11, 12, 340), "2021-03-04T10:11:12.34Z"},
      {At(2021, 3, 4, 10, 11, 12, 0), "2021-03-04T10:11:12Z"},
      {At(2021, 3, 4, 10, 11, 12, 5), "2021-03-04T10:11:12.005Z"},
      {{At(2021, 3, 4, 10, 11, 12, 0).seconds, 999999999}, "2021-03-04T10:11:12.999Z"},
      {At(1970, 1, 1, 0, 0, 0, 0), "1970-01-01T00:00:00Z"},
      {At(1970, 1, 1, 0, 0, 0, -1), "1969-12-31T23:59:59.999Z"},
      {At(2024, 2, 29, 23, 59, 59, 999), "2024-02-29T23:59:59.999Z"},
      // Outside what 64-bit nanoseconds hold (1677 to 2262), where times used to wrap.
      {At(1600, 1, 1, 0, 0, 0, 0), "1600-01-01T00:00:00Z"},
      {{-11644473600LL, 0}, "1601-01-01T00:00:00Z"},  // A zeroed Windows file time.
      {At(2300, 6, 1, 12, 0, 0, 0), "2300-06-01T12:00:00Z"},
      {At(0, 1, 1, 0, 0, 0, 0), "0000-01-01T00:00:00Z"},
      {At(9999, 12, 31, 23, 59, 59, 999), "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& [time, expected] : cases)
    EXPECT_EQ(formatModificationTime(time).value_or("?"), expected) << time.seconds;

  const std::pair<platform::FileTime, const char*> refused[] = {
      {At(10000, 1, 1, 0, 0, 0, 0), "modification time: year 10000 outside of range [0,9999]"},
      {At(0, 1, 1, 0, 0, 0, -1), "modification time: year -1 outside of range [0,9999]"},
      {At(30828, 9, 14, 2, 48, 5, 477), "modification time: year 30828 outside of range [0,9999]"},
      {{INT64_MAX, 999999999}, "modification time: year 292277026596 outside of range [0,9999]"},
      {{INT64_MIN, 0}, "modification time: year -292277022657 outside of range [0,9999]"},
  };
  for (const auto& [time, text] : refused) {
    auto formatted = formatModificationTime(time);
    ASSERT_FALSE(formatted.has_value()) << *formatted;
    EXPECT_EQ(formatted.error().text, text);
  }
}

DriveFile Record(std::string name, std::string id, std::string mime_type) {
  DriveFile f;
  f.name = std::move(name);
  f.id = std::move(id);
  f.mimeType = std::move(mime_type);
  f.size = 999999;  // Not the local copy's length, and kept all the same.
  f.md5Checksum = "00000000000000000000000000000000";
  f.modifiedTime = "2000-01-01T00:00:00Z";
  f.starred = true;
  f.parents = {"root"};
  return f;
}

TEST(GetLocalFile, DescribesACachedCopy) {
  ScopedTempDir dir;
  Context ctx{{}, dir.Join("cache")};
  const DriveFile given = Record("notes", "fid", "text/plain");
  const std::string path = ctx.GetFilePath("notes", "fid", "text/plain").path;
  ASSERT_TRUE(testing_support::WriteTestFile(path, "hello\n"));
  // 0.9999 seconds past a whole second: cut to .999, never carried into the next second.
  platform::FileTime modified = At(2021, 3, 4, 10, 11, 12, 0);
  modified.nanoseconds = 999900000;
  ASSERT_TRUE(platform::SetModTime(path, modified).has_value());

  LogCapture log;
  LocalFile local = ctx.GetLocalFile(given);
  ASSERT_TRUE(local.status.has_value()) << local.status.error().text;
  EXPECT_EQ(local.path, path);
  DriveFile expected = given;
  expected.md5Checksum = "b1946ac92492d2347c6235b4d2611184";  // MD5 of "hello\n".
  expected.modifiedTime = "2021-03-04T10:11:12.999Z";
  EXPECT_EQ(local.file, expected);
  EXPECT_EQ(given, Record("notes", "fid", "text/plain"));
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"level=debug msg=\"GetLocalFile done on fid:fid\" "}));
}

// Local copies dated far from now: written as they are, or the error for a year that cannot be
// written. Windows file times start in 1601, so that build tries 1601 instead of 1600.
TEST(GetLocalFile, DescribesCopiesDatedFarFromNow) {
  auto base = testing_support::AnyTimeBase();
  if (!base) GTEST_SKIP() << "no file system here keeps file times outside 1901 to 2446";
  ScopedTempDir dir(*base);
  Context ctx{{}, dir.Join("cache")};
  const bool windows = platform::PathSeparator() == '\\';
  const struct {
    platform::FileTime time;
    const char* modified;  // Empty: the year cannot be written.
  } cases[] = {
      {windows ? At(1601, 1, 2, 3, 4, 5, 6) : At(1600, 1, 2, 3, 4, 5, 6),
       windows ? "1601-01-02T03:04:05.006Z" : "1600-01-02T03:04:05.006Z"},
      {At(2300, 7, 8, 9, 10, 11, 120), "2300-07-08T09:10:11.12Z"},
      {At(10000, 1, 1, 0, 0, 0, 0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time.seconds);
    const DriveFile given = Record("notes", "fid", "text/plain");
    const std::string path = ctx.GetFilePath("notes", "fid", "text/plain").path;
    ASSERT_TRUE(testing_support::WriteTestFile(path, "hello\n"));
    ASSERT_TRUE(platform::SetModTime(path, c.time).has_value());
    LogCapture log;
    LocalFile local = ctx.GetLocalFile(given);
    if (*c.modified != '\0') {
      ASSERT_TRUE(local.status.has_value()) << local.status.error().text;
      EXPECT_EQ(local.file.modifiedTime, c.modified);
      continue;
    }
    ASSERT_FALSE(local.status.has_value());
    EXPECT_EQ(local.status.error().text, "modification time: year 10000 outside of range [0,9999]");
    EXPECT_EQ(local.file.modifiedTime, given.modifiedTime);
    EXPECT_EQ(local.file.md5Checksum, "b1946ac92492d2347c6235b4d2611184");
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "level=debug msg=\"GetLocalFile: get modificationTime error on '" +
                               path + "'\" error=\"" + local.status.error().text + "\" "}));
  }
}

TEST(GetLocalFile, ReportsACopyThatWasNeverCached) {
  ScopedTempDir dir;
  Context ctx{{}, dir.Join("cache")};
  LogCapture log;
  LocalFile local = ctx.GetLocalFile(Record("report.pdf", "fid", "application/pdf"));
  ASSERT_FALSE(local.status.has_value());
  EXPECT_EQ(local.file, DriveFile{});
  EXPECT_EQ(local.path, platform::JoinPath({ctx.CacheDir, "fid", "report.pdf"}));
  EXPECT_EQ(platform::Stat(platform::JoinPath({ctx.CacheDir, "fid"}))->kind,
            platform::FileKind::kDirectory);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "level=debug msg=\"file open failed\" error=\"" + local.status.error().text + "\" ");
}

TEST(GetLocalFile, ReportsAFolderAsADigestFailure) {
  ScopedTempDir dir;
  Context ctx{{}, dir.Join("cache")};
  const std::string cloud_type = "application/vnd.google-apps.folder";
  DriveFile given = Record("", "fid", cloud_type);
  LogCapture log;
  LocalFile local = ctx.GetLocalFile(given);
  const std::string folder = platform::JoinPath({ctx.CacheDir, "fid"});
  ASSERT_FALSE(local.status.has_value());
  EXPECT_EQ(local.path, folder);
  DriveFile expected = given;
  expected.md5Checksum.clear();
  EXPECT_EQ(local.file, expected);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "level=debug msg=\"GetLocalFile: GetMd5Checksum error on '" + folder +
                          "'\" error=\"" + local.status.error().text + "\" ");
}

TEST(GetLocalFile, ReportsAFolderThatCannotBeMade) {
  ScopedTempDir dir;
  ASSERT_TRUE(testing_support::WriteTestFile(dir.Join("cache"), "in the way"));
  Context ctx{{}, dir.Join("cache")};
  LogCapture log;
  LocalFile local = ctx.GetLocalFile(Record("notes", "fid", "text/plain"));
  ASSERT_FALSE(local.status.has_value());
  EXPECT_EQ(local.path, "notes.txt");
  EXPECT_EQ(local.file, DriveFile{});
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "level=debug msg=\"GetLocalFile: GetFilePath failed\" error=\"" +
                          local.status.error().text + "\" ");
}

}  // namespace
}  // namespace context
