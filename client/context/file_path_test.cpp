#include <gtest/gtest.h>

#include "client/context/context.h"
#include "client/context/naming.h"
#include "platform/fs/fs.h"
#include "platform/sys/mime.h"
#include "tests/log_capture.h"
#include "tests/temp_dir.h"

namespace context {
namespace {

using testing_support::LogCapture;
using testing_support::ScopedTempDir;

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(CheckFilenameLength, CutsToOneHundredBytesKeepingTheExtension) {
  const std::string a100(100, 'a');
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"short.pdf", "short.pdf"},
      {a100, a100},
      {std::string(96, 'a') + ".pdf", std::string(96, 'a') + ".pdf"},
      {std::string(97, 'b') + ".pdf", std::string(96, 'b') + ".pdf"},
      {std::string(150, 'c'), std::string(100, 'c')},
      {"x." + std::string(200, 'e'), ("x." + std::string(200, 'e')).substr(0, 100)},
      {"x" + std::string(99, 'e') + "." + std::string(99, 'f'), "." + std::string(99, 'f')},
      // The cut counts bytes, even when it falls inside a two-byte character.
      {Repeat("\xc3\xa9", 51), Repeat("\xc3\xa9", 50)},
      {"a" + Repeat("\xc3\xa9", 50), ("a" + Repeat("\xc3\xa9", 50)).substr(0, 100)},
  };
  for (const Case& c : cases) {
    std::string cut = checkFilenameLength(c.name);
    EXPECT_EQ(cut, c.expected) << c.name.size();
    EXPECT_LE(cut.size(), kMaxFilenameLength);
  }
}

TEST(CheckFilenameExt, AppendsTheExpectedExtensionOrWarns) {
  const std::string first_plain = platform::ExtensionsByType("text/plain").at(0);
  const std::string cloud_type = "application/vnd.google-apps.document";
  ASSERT_TRUE(platform::ExtensionsByType(cloud_type).empty());
  struct Case {
    std::string name;
    std::string mime_type;
    std::string expected;
    std::string warning;  // The expected extension in the warning; "-" for no warning.
  };
  const Case cases[] = {
      {"notes", "text/plain", "notes.txt", "-"},
      {"notes", "text/plain; charset=utf-8", "notes" + first_plain, "-"},
      {"notes", "TEXT/PLAIN", "notes" + first_plain, "-"},
      {"notes.txt", "text/plain", "notes.txt", "-"},
      {"notes.md", "text/plain", "notes.md", ".txt"},
      {"photo.JPG", "image/jpeg", "photo.JPG", ".jpg"},
      {"photo.jpeg", "image/jpeg", "photo.jpeg", ".jpg"},
      {"photo", "image/jpeg", "photo.jpg", "-"},
      {"Report.pdf", cloud_type, "Report.pdf", ""},
      {"Report", cloud_type, "Report", "-"},
      {"Report", "not a type", "Report", "-"},
      {"", cloud_type, "", "-"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(checkFilenameExt(c.name, c.mime_type), c.expected) << c.name << " " << c.mime_type;
    std::vector<std::string> expected_lines;
    if (c.warning != "-") {
      expected_lines.push_back(
          "level=warning msg=\"checkFilenameExt: Unexpected extension for file '" + c.name +
          "' with mime type " + c.mime_type + ", expected " + c.warning + "\" ");
    }
    EXPECT_EQ(log.Lines(), expected_lines) << c.name << " " << c.mime_type;
  }
}

TEST(CreateDirIfRequired, JoinsCleansAndCreates) {
  ScopedTempDir dir;
  auto made = createDirIfRequired({dir.path(), "", "a/./b/../c"});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  EXPECT_EQ(*made, platform::JoinPath({dir.path(), "a", "c"}));
  EXPECT_EQ(platform::Stat(*made)->kind, platform::FileKind::kDirectory);
  EXPECT_TRUE(createDirIfRequired({dir.path(), "a", "c"}).has_value());  // Existing: no error.

  ASSERT_TRUE(testing_support::WriteTestFile(dir.Join("file"), "x"));
  auto blocked = createDirIfRequired({dir.path(), "file", "sub"});
  EXPECT_FALSE(blocked.has_value());
}

TEST(GetFileDir, RefusesIdsThatLeaveTheCacheFolderAndCreatesNothing) {
  ScopedTempDir dir;
  Context ctx{{}, dir.Join("cache")};
  const std::string refused[] = {"..",
                                 "../x",
                                 "a/b",
                                 "a\\b",
                                 "/abs",
                                 "\\abs",
                                 "x/..",
                                 ". .",
                                 "...",
                                 ".. ",
                                 std::string("a\0b", 3),
                                 std::string("..\0x", 4)};
  for (const std::string& id : refused) {
    auto folder = ctx.GetFileDir(id);
    EXPECT_FALSE(folder.has_value()) << id;
  }
  EXPECT_EQ(platform::ListDir(dir.path())->size(), 0u);

  for (const char* id : {"1AbC_dEf-123", "a..b", "..a", ".x"}) {
    auto folder = ctx.GetFileDir(id);
    ASSERT_TRUE(folder.has_value()) << id;
    EXPECT_EQ(*folder, platform::JoinPath({ctx.CacheDir, id}));
    EXPECT_EQ(platform::Stat(*folder)->kind, platform::FileKind::kDirectory);
  }
  // An empty id names the cache folder itself.
  EXPECT_EQ(ctx.GetFileDir("").value(), ctx.CacheDir);
}

TEST(GetFilePath, JoinsTheFolderAndTheLocalName) {
  ScopedTempDir dir;
  Context ctx{{}, dir.Join("cache")};
  const std::string cloud_type = "application/vnd.google-apps.document";
  struct Case {
    std::string name;
    std::string mime_type;
    std::string local;
  };
  const Case cases[] = {
      {"Q1/Q2 report", "text/plain", "Q1_Q2 report.txt"},
      {"Icon.png", "image/png", "_Icon.png"},
      {std::string(100, 'n'), "text/plain", std::string(100, 'n') + ".txt"},
      {"", cloud_type, ""},
      // A copy must never take the snapshot's place.
      {"metadata.json", "application/json", "_metadata.json"},
      {"metadata", "application/json", "_metadata.json"},
      {"MetaData.JSON", "application/json", "_MetaData.JSON"},
      {"METADA~1.JSO", cloud_type, "_METADA~1.JSO"},
      {"metadata.json.bak", cloud_type, "metadata.json.bak"},
      {"metadata.jsonx", cloud_type, "metadata.jsonx"},
  };
  LogCapture quiet;  // Some names draw the unexpected-extension warning.
  for (const Case& c : cases) {
    PathResult result = ctx.GetFilePath(c.name, "fid", c.mime_type);
    ASSERT_TRUE(result.status.has_value()) << c.name;
    EXPECT_EQ(result.path, platform::JoinPath({ctx.CacheDir, "fid", c.local})) << c.name;
  }
  EXPECT_EQ(ctx.GetFilePath(std::string(100, 'n'), "fid", "text/plain").path.size(),
            platform::JoinPath({ctx.CacheDir, "fid"}).size() + 1 + 104);
  // The folder is made even though no copy is.
  EXPECT_EQ(platform::ListDir(platform::JoinPath({ctx.CacheDir, "fid"}))->size(), 0u);
}

TEST(GetFilePath, ReturnsTheLocalNameAloneWhenTheFolderFails) {
  ScopedTempDir dir;
  ASSERT_TRUE(testing_support::WriteTestFile(dir.Join("cache"), "a file in the way"));
  Context ctx{{}, dir.Join("cache")};
  LogCapture log;
  PathResult result = ctx.GetFilePath("a:b", "fid", "text/plain");
  ASSERT_FALSE(result.status.has_value());
  EXPECT_EQ(result.path, "a_b.txt");
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "level=debug msg=\"GetFilePath: GetFileDir failed for fid:fid, mime type text/plain\" "
            "error=\"" +
                result.status.error().text + "\" ");

  PathResult refused = Context{{}, dir.path()}.GetFilePath("x", "../up", "text/plain");
  EXPECT_FALSE(refused.status.has_value());
  EXPECT_EQ(refused.path, "x.txt");
}

}  // namespace
}  // namespace context
