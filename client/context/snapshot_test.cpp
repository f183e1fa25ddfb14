#include <gtest/gtest.h>

#include <limits>

#include "client/context/context.h"
#include "client/context/drive_file_json.h"
#include "platform/fs/fs.h"
#include "tests/log_capture.h"
#include "tests/temp_dir.h"

namespace context {
namespace {

using testing_support::LogCapture;
using testing_support::ScopedTempDir;

DriveFile Sample(const std::string& id) {
  DriveFile f;
  f.id = id;
  f.name = "Budget <2024> & plans.xlsx";
  f.mimeType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  f.size = 1024;
  f.appProperties = {{"b", "2"}, {"a", "1"}};
  f.owners = {User{"Ann", "ann@example.com", "drive#user", true, "7", ""}};
  return f;
}

std::string Snapshot(const Context& ctx, const std::string& id) {
  return platform::ReadFileText(platform::JoinPath({ctx.CacheDir, id, "metadata.json"}))
      .value_or("<missing>");
}

TEST(MetadataSnapshot, IsSavedInTheSnapshotFormAndReadBack) {
  ScopedTempDir dir;
  Context ctx{{}, dir.Join("cache")};
  LogCapture log;
  DriveFile file = Sample("fid1");
  ASSERT_TRUE(ctx.SaveMetadataSnapshot(file).has_value());
  EXPECT_EQ(Snapshot(ctx, "fid1"), EncodeDriveFile(file).value());
  EXPECT_NE(Snapshot(ctx, "fid1").find(R"("name":"Budget \u003c2024\u003e \u0026 plans.xlsx")"),
            std::string::npos);
  EXPECT_NE(Snapshot(ctx, "fid1").find(R"("size":"1024")"), std::string::npos);

  SnapshotRead read = ctx.GetMetadataFromSnapshot("fid1");
  ASSERT_TRUE(read.status.has_value()) << read.status.error().text;
  EXPECT_EQ(read.file, file);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "level=info msg=\"SaveMetadataSnapshot done on fid:fid1\" ",
                             "level=debug msg=\"GetMetadataFromSnapshot done on fid:fid1\" "}));
  // Only the snapshot is in the folder: no temporary file is left behind.
  auto entries = platform::ListDir(platform::JoinPath({ctx.CacheDir, "fid1"}));
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->at(0).name, "metadata.json");

  // A later save replaces the snapshot whole.
  DriveFile smaller;
  smaller.id = "fid1";
  ASSERT_TRUE(ctx.SaveMetadataSnapshot(smaller).has_value());
  EXPECT_EQ(Snapshot(ctx, "fid1"), "{\"id\":\"fid1\"}\n");
}

TEST(MetadataSnapshot, AFailedSaveLeavesThePreviousSnapshot) {
  ScopedTempDir dir;
  Context ctx{{}, dir.Join("cache")};
  DriveFile good = Sample("fid");
  {
    LogCapture quiet;
    ASSERT_TRUE(ctx.SaveMetadataSnapshot(good).has_value());
  }
  const std::string before = Snapshot(ctx, "fid");

  DriveFile bad = good;
  bad.imageMediaMetadata = ImageMediaMetadata{};
  bad.imageMediaMetadata->aperture = std::numeric_limits<double>::quiet_NaN();
  LogCapture log;
  Status saved = ctx.SaveMetadataSnapshot(bad);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"level=error msg=\"saveMetadataSnapshot Encode\" error=\"" +
                                      saved.error().text + "\" "}));
  EXPECT_EQ(Snapshot(ctx, "fid"), before);
  EXPECT_EQ(ctx.GetMetadataFromSnapshot("fid").file, good);
  EXPECT_EQ(platform::ListDir(platform::JoinPath({ctx.CacheDir, "fid"}))->size(), 1u);

  // A first save that fails leaves no snapshot at all.
  bad.id = "other";
  EXPECT_FALSE(ctx.SaveMetadataSnapshot(bad).has_value());
  EXPECT_EQ(platform::ListDir(platform::JoinPath({ctx.CacheDir, "other"}))->size(), 0u);
}

// Read straight from the file, a piece at a time: bad text in an unknown member is skipped
// wherever the pieces end, and a surrogate pair or a character cut by a piece's end still reads.
TEST(MetadataSnapshot, UnknownMembersWithBadTextDoNotSpoilIt) {
  ScopedTempDir dir;
  Context ctx{{}, dir.Join("cache")};
  ASSERT_TRUE(ctx.SaveMetadataSnapshot(Sample("fid")).has_value());
  const std::string path = platform::JoinPath({ctx.CacheDir, "fid", "metadata.json"});
  const std::string saved = Snapshot(ctx, "fid");
  for (size_t pad = 4070; pad < 4100; ++pad) {
    SCOPED_TRACE(pad);
    std::string text = "{\"zz\":\"" + std::string(pad, 'p') + "\\ud800\xff\",\"name\":\"" +
                       std::string(pad % 7, 'n') + "\\ud83d\\ude00\xe2\x82\xac\"," +
                       saved.substr(1);
    // The record's own name comes later and wins.
    ASSERT_TRUE(testing_support::WriteTestFile(path, text));
    SnapshotRead read = ctx.GetMetadataFromSnapshot("fid");
    ASSERT_TRUE(read.status.has_value()) << read.status.error().text;
    EXPECT_EQ(read.file, Sample("fid"));

    text = "{\"zz\":\"" + std::string(pad, 'p') + "\\ud800\xff\",\"name\":\"" +
           std::string(pad % 7, 'n') + "\\ud83d\\ude00\xe2\x82\xac\"}";
    ASSERT_TRUE(testing_support::WriteTestFile(path, text));
    read = ctx.GetMetadataFromSnapshot("fid");
    ASSERT_TRUE(read.status.has_value()) << read.status.error().text;
    EXPECT_EQ(read.file.name, std::string(pad % 7, 'n') + "\xf0\x9f\x98\x80\xe2\x82\xac");
  }
}

TEST(MetadataSnapshot, ReportsFoldersAndFilesThatCannotBeMade) {
  ScopedTempDir dir;
  ASSERT_TRUE(testing_support::WriteTestFile(dir.Join("blocked"),
                                             "a file where the cache folder should be"));
  Context blocked{{}, dir.Join("blocked")};
  {
    LogCapture log;
    Status saved = blocked.SaveMetadataSnapshot(Sample("fid"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(
        log.Lines(),
        (std::vector<std::string>{"level=error msg=\"get MetadataSnapshot path fid\" error=\"" +
                                  saved.error().text + "\" "}));
    SnapshotRead read = blocked.GetMetadataFromSnapshot("fid");
    EXPECT_FALSE(read.status.has_value());
    EXPECT_EQ(log.Lines().size(), 1u);  // Reading writes no entry.
  }

  // A folder in the snapshot's place: the text is written beside it but cannot take its name.
  Context ctx{{}, dir.Join("cache")};
  ASSERT_TRUE(platform::MakeDirs(platform::JoinPath({ctx.CacheDir, "fid", "metadata.json"}), 0700)
                  .has_value());
  LogCapture log;
  Status saved = ctx.SaveMetadataSnapshot(Sample("fid"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(
      log.Lines(),
      (std::vector<std::string>{"level=error msg=\"create MetadataSnapshot file fid\" error=\"" +
                                saved.error().text + "\" "}));
  EXPECT_EQ(platform::ListDir(platform::JoinPath({ctx.CacheDir, "fid"}))->size(), 1u);
}

TEST(MetadataSnapshot, AnEmptyIdUsesTheCacheFolderItself) {
  ScopedTempDir dir;
  Context ctx{{}, dir.Join("cache")};
  DriveFile file;
  file.name = "no id";
  LogCapture quiet;
  ASSERT_TRUE(ctx.SaveMetadataSnapshot(file).has_value());
  EXPECT_EQ(
      platform::ReadFileText(platform::JoinPath({ctx.CacheDir, "metadata.json"})).value_or(""),
      "{\"name\":\"no id\"}\n");
  EXPECT_EQ(ctx.GetMetadataFromSnapshot("").file, file);
}

TEST(MetadataSnapshot, ReadingWhatWasNeverSavedFailsAndLeavesTheFolder) {
  ScopedTempDir dir;
  Context ctx{{}, dir.Join("cache")};
  LogCapture log;
  SnapshotRead read = ctx.GetMetadataFromSnapshot("never");
  EXPECT_FALSE(read.status.has_value());
  EXPECT_EQ(read.file, DriveFile{});
  EXPECT_EQ(platform::Stat(platform::JoinPath({ctx.CacheDir, "never"}))->kind,
            platform::FileKind::kDirectory);
  EXPECT_TRUE(log.Lines().empty());

  EXPECT_FALSE(ctx.GetMetadataFromSnapshot("../x").status.has_value());
}

TEST(MetadataSnapshot, ReadsWhatTheFileHolds) {
  ScopedTempDir dir;
  Context ctx{{}, dir.Join("cache")};
  struct Case {
    std::string content;
    bool ok;
    std::string id;  // Of the record read back.
  };
  const Case cases[] = {
      {"{}", true, ""},
      {"{}\n", true, ""},
      {"{\"id\":\"inside\",\"size\":\"5\"} trailing {{{", true, "inside"},
      {"{\"ID\":\"folded\"}", true, "folded"},
      {"", false, ""},
      {"{\"id\":\"cut\",\"name\":\"sho", false, ""},
      {"{\"id\":\"bare\",\"size\":1024}", false, "bare"},
      {"not json", false, ""},
      // Long enough to need several reads of the file.
      {"{\"description\":\"" + std::string(10000, 'd') + "\",\"id\":\"long\"}", true, "long"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testing_support::WriteTestFile(
        platform::JoinPath({ctx.CacheDir, "fid", "metadata.json"}), c.content));
    LogCapture log;
    SnapshotRead read = ctx.GetMetadataFromSnapshot("fid");
    EXPECT_EQ(read.status.has_value(), c.ok) << c.content.substr(0, 40);
    EXPECT_EQ(read.file.id, c.id) << c.content.substr(0, 40);
    std::vector<std::string> expected;
    if (c.ok)
      expected.push_back("level=debug msg=\"GetMetadataFromSnapshot done on fid:" + c.id + "\" ");
    EXPECT_EQ(log.Lines(), expected) << c.content.substr(0, 40);
  }
}

}  // namespace
}  // namespace context
