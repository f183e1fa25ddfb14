#include "client/helper/log/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/base/clock.h"
#include "platform/fs/fs.h"
#include "tests/temp_dir.h"

namespace logging {
namespace {

// The line of an entry without its time pair, which depends on the machine's zone.
std::string LineAfterTime(const Entry& entry) {
  std::string line = FormatLine(entry);
  size_t level = line.find(" level=");
  return line.substr(level + 1);
}

Entry MakeEntry(Level level, std::string message, std::optional<::Error> error = std::nullopt) {
  Entry e;
  e.time = std::chrono::system_clock::now();
  e.level = level;
  e.message = std::move(message);
  e.error = std::move(error);
  return e;
}

TEST(FormatLine, QuotesOnlyWhatNeedsQuotingAndEscapesLineBreaks) {
  struct Case {
    Entry entry;
    std::string expected;
  };
  const Case cases[] = {
      {MakeEntry(Level::kInfo, "Getting binary"), "level=info msg=\"Getting binary\" \n"},
      {MakeEntry(Level::kInfo, "plain-1.0"), "level=info msg=plain-1.0 \n"},
      {MakeEntry(Level::kDebug, ""), "level=debug \n"},
      {MakeEntry(Level::kWarning, "Cannot open file C:\\Users\\ziz\\corvadesk-3fa9c2e17b.exe",
                 ::Error{"Access is denied."}),
       "level=warning msg=\"Cannot open file C:\\Users\\ziz\\corvadesk-3fa9c2e17b.exe\" "
       "error=\"Access is denied.\" \n"},
      {MakeEntry(Level::kError, "a \"quoted\" word"), "level=error msg=\"a \"quoted\" word\" \n"},
      // A line break in a value must not start a line of its own.
      {MakeEntry(Level::kError, "x\nlevel=info msg=forged\r\tz\x01"),
       "level=error msg=\"x\\nlevel=info msg=forged\\r\\tz\\u0001\" \n"},
      {MakeEntry(Level::kInfo, "caf\xc3\xa9"), "level=info msg=\"caf\xc3\xa9\" \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(LineAfterTime(c.entry), c.expected);
}

TEST(FormatLine, FieldsFollowInKeyOrder) {
  Entry e = MakeEntry(Level::kInfo, "m", ::Error{"boom"});
  e.fields = {{"zeta", "1"}, {"alpha", "two words"}};
  EXPECT_EQ(LineAfterTime(e), "level=info msg=m alpha=\"two words\" error=boom zeta=1 \n");
}

TEST(FormatLine, TimeIsQuotedRfc3339WithZone) {
  Entry e = MakeEntry(Level::kInfo, "m");
  std::string line = FormatLine(e);
  platform::LocalTime t = platform::ToLocalTime(e.time);
  char date[32];
  std::snprintf(date, sizeof date, "time=\"%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  EXPECT_EQ(line.rfind(date, 0), 0u) << line;
  std::string zone =
      line.substr(std::strlen(date), line.find('"', std::strlen(date)) - std::strlen(date));
  if (t.utc_offset_minutes == 0) {
    EXPECT_EQ(zone, "Z");
  } else {
    EXPECT_EQ(zone.size(), 6u) << zone;
  }
}

TEST(Shorten, CutsOnlyLongValuesAndSaysSo) {
  const std::string euro = "\xe2\x82\xac";
  const struct {
    std::string value;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"short", "short"},
      {std::string(kLongestValue, 'a'), std::string(kLongestValue, 'a')},
      {std::string(kLongestValue + 1, 'a'),
       std::string(kLongestValue, 'a') + "... (cut: 4097 bytes in all)"},
      // A character that the limit would split goes whole to the cut part.
      {std::string(kLongestValue - 1, 'a') + euro,
       std::string(kLongestValue - 1, 'a') + "... (cut: 4098 bytes in all)"},
      {std::string(kLongestValue - 3, 'a') + euro + "b",
       std::string(kLongestValue - 3, 'a') + euro + "... (cut: 4097 bytes in all)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shorten(c.value), c.shown) << c.value.size();
}

// A huge message and a huge error give one line of a few KiB, and the hooks see them cut too.
TEST(Write, ShortensTheMessageAndTheErrorOfEveryLine) {
  testing_support::ScopedTempDir dir;
  const std::string path = dir.Join("log");
  auto file = platform::OpenFile(path, platform::OpenMode::kAppend);
  ASSERT_TRUE(file.has_value());
  struct Seen : Hook {
    std::vector<Level> Levels() const override { return {Level::kError}; }
    std::optional<::Error> Fire(const Entry& entry) override {
      message_size = entry.message.size();
      return std::nullopt;
    }
    size_t message_size = 0;
  };
  auto seen = std::make_shared<Seen>();
  AddHook(seen);
  SetOutput(file->Get());
  const std::string huge(8 << 20, 'v');
  Error("Expected version cannot name a folder: " + huge, ::Error{"the reason " + huge});
  SetOutput(platform::StdErr());
  auto text = platform::ReadFileText(path);
  ASSERT_TRUE(text.has_value());
  EXPECT_LT(text->size(), 3 * kLongestValue);
  EXPECT_NE(text->find("v... (cut: 8388647 bytes in all)\" error=\"the reason vvv"),
            std::string::npos);
  EXPECT_NE(text->find("v... (cut: 8388619 bytes in all)\" \n"), std::string::npos);
  EXPECT_EQ(seen->message_size,
            kLongestValue + std::string("... (cut: 8388647 bytes in all)").size());
}

TEST(ParseLevel, ReadsWordsWithoutRegardToCase) {
  const std::pair<const char*, Level> cases[] = {
      {"WARN", Level::kWarning}, {"warning", Level::kWarning}, {"Debug", Level::kDebug},
      {"error", Level::kError},  {"verbose", Level::kInfo},    {"", Level::kInfo},
      {"fatal", Level::kFatal},  {"PANIC", Level::kPanic},     {"info", Level::kInfo}};
  for (const auto& [text, level] : cases) EXPECT_EQ(ParseLevel(text), level) << text;
}

class OldLogFiles : public testing::Test {
 protected:
  // Makes `count` files, file i modified `age(i)` days (in steps of an hour) and i minutes ago.
  template <class Age>
  void MakeFiles(int count, Age age) {
    MakeFilesIn(dir_.path(), count, age);
  }
  template <class Age>
  void MakeFilesIn(const std::string& folder, int count, Age age) {
    auto now = std::chrono::system_clock::now();
    for (int i = 0; i < count; ++i) {
      std::string path = platform::JoinPath({folder, "f" + std::to_string(i) + ".log"});
      ASSERT_TRUE(testing_support::WriteTestFile(path, "x"));
      ASSERT_TRUE(platform::SetModTime(path, now -
                                                 std::chrono::hours(static_cast<int>(24 * age(i))) -
                                                 std::chrono::minutes(i))
                      .has_value());
    }
  }
  testing_support::ScopedTempDir dir_;
};

TEST_F(OldLogFiles, DeletesOnlyBeyondTheTenNewestAndOlderThanSevenDays) {
  MakeFiles(12, [](int i) { return i >= 10 ? 8 : 1; });
  auto old = getOldLogFiles(dir_.path(), 10, 7);
  std::sort(old.begin(), old.end());
  EXPECT_EQ(old, (std::vector<std::string>{"f10.log", "f11.log"}));
}

// The two files beyond the ten newest (a day old), at ages on both sides of seven days: only an
// age above seven days counts, whether in whole days or not.
TEST_F(OldLogFiles, DeletesBeyondSevenDaysToTheHour) {
  struct Case {
    double days;
    bool deleted;
  };
  const Case cases[] = {{6.5, false}, {6.9, false}, {7.5, true}, {8, true}, {30, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    testing_support::ScopedTempDir dir;
    MakeFilesIn(dir.path(), 12, [&c](int i) { return i >= 10 ? c.days : 1.0; });
    auto old = getOldLogFiles(dir.path(), 10, 7);
    std::sort(old.begin(), old.end());
    EXPECT_EQ(old, c.deleted ? (std::vector<std::string>{"f10.log", "f11.log"})
                             : std::vector<std::string>{});
  }
}

TEST_F(OldLogFiles, KeepsRecentFilesAndTenOldOnes) {
  MakeFiles(12, [](int) { return 6; });
  EXPECT_TRUE(getOldLogFiles(dir_.path(), 10, 7).empty());
  testing_support::ScopedTempDir ten;
  auto now = std::chrono::system_clock::now();
  for (int i = 0; i < 10; ++i) {
    std::string path = ten.Join("y" + std::to_string(i));
    ASSERT_TRUE(testing_support::WriteTestFile(path, "x"));
    ASSERT_TRUE(platform::SetModTime(path, now - std::chrono::hours(24 * 365)).has_value());
  }
  EXPECT_TRUE(getOldLogFiles(ten.path(), 10, 7).empty());
}

TEST_F(OldLogFiles, AFolderCountsAsAnEntry) {
  MakeFiles(10, [](int) { return 1; });
  std::string sub = dir_.Join("sub");
  ASSERT_TRUE(platform::MakeDirs(sub, 0700).has_value());
  ASSERT_TRUE(
      platform::SetModTime(sub, std::chrono::system_clock::now() - std::chrono::hours(24 * 30))
          .has_value());
  EXPECT_EQ(getOldLogFiles(dir_.path(), 10, 7), (std::vector<std::string>{"sub"}));
  EXPECT_TRUE(getOldLogFiles(dir_.Join("missing"), 10, 7).empty());
}

TEST(InitLogger, AppendsLinesAndDeletesOldFilesNamingThem) {
  testing_support::ScopedTempDir dir;
  std::string logs = dir.Join("logs");
  auto now = std::chrono::system_clock::now();
  for (int i = 0; i < 11; ++i) {
    std::string path = platform::JoinPath({logs, "old" + std::to_string(i)});
    ASSERT_TRUE(testing_support::WriteTestFile(path, ""));
    ASSERT_TRUE(platform::SetModTime(path, now - std::chrono::hours(24 * 9 + i)).has_value());
  }
  std::string path = platform::JoinPath({logs, "bootstrap.log"});
  ASSERT_TRUE(testing_support::WriteTestFile(path, "earlier line\n"));
  {
    LogFile file = InitLogger(path, "info");
    Info("second");
    Debug("not written");
    CloseLogger(std::move(file), false);
  }
  SetOutput(platform::StdErr());
  auto text = platform::ReadFileText(path);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->rfind("earlier line\n", 0), 0u);
  // 12 entries: the ten newest stay, old9 and old10 (the oldest two) go.
  EXPECT_NE(text->find("msg=\"Deleting old log file old10\""), std::string::npos) << *text;
  EXPECT_NE(text->find("msg=\"Deleting old log file old9\""), std::string::npos) << *text;
  EXPECT_EQ(text->find("old8"), std::string::npos) << *text;
  EXPECT_NE(text->find("msg=second"), std::string::npos);
  EXPECT_EQ(text->find("not written"), std::string::npos);
  EXPECT_EQ(platform::Stat(platform::JoinPath({logs, "old10"}))->kind,
            platform::FileKind::kMissing);
  EXPECT_EQ(platform::Stat(platform::JoinPath({logs, "old8"}))->kind, platform::FileKind::kFile);
}

// The file just opened is never deleted, however old: on POSIX the deletion would succeed and the
// rest of the run would go to a file without a name. Windows refuses it anyway; neither writes a
// line about it.
TEST(InitLogger, NeverDeletesTheFileItOpened) {
  testing_support::ScopedTempDir dir;
  std::string logs = dir.Join("logs");
  auto now = std::chrono::system_clock::now();
  for (int i = 0; i < 10; ++i) {
    std::string path = platform::JoinPath({logs, "new" + std::to_string(i)});
    ASSERT_TRUE(testing_support::WriteTestFile(path, ""));
    ASSERT_TRUE(platform::SetModTime(path, now - std::chrono::hours(i + 1)).has_value());
  }
  std::string path = platform::JoinPath({logs, "bootstrap.log"});
  std::string older = platform::JoinPath({logs, "older.log"});
  for (const std::string& old : {path, older}) {
    ASSERT_TRUE(testing_support::WriteTestFile(old, "earlier line\n"));
    ASSERT_TRUE(platform::SetModTime(old, now - std::chrono::hours(24 * 8)).has_value());
  }
  ASSERT_EQ(getOldLogFiles(logs, 10, 7), (std::vector<std::string>{"bootstrap.log", "older.log"}));
  {
    LogFile file = InitLogger(path, "info");
    Info("after the clean-up");
    CloseLogger(std::move(file), false);
  }
  SetOutput(platform::StdErr());
  auto text = platform::ReadFileText(path);
  ASSERT_TRUE(text.has_value()) << text.error().text;
  EXPECT_EQ(text->rfind("earlier line\n", 0), 0u);
  EXPECT_EQ(text->find("bootstrap.log"), std::string::npos) << *text;
  EXPECT_NE(text->find("msg=\"Deleting old log file older.log\""), std::string::npos) << *text;
  EXPECT_NE(text->find("msg=\"after the clean-up\""), std::string::npos) << *text;
  EXPECT_EQ(platform::Stat(older)->kind, platform::FileKind::kMissing);
}

// A run that found its log ending inside a line (the disk filled while an earlier run wrote)
// starts its first entry on a line of its own; a link planted as the log file is replaced, and
// what it points to gets none of the run's lines.
TEST(InitLogger, StartsALineOfItsOwnAndNeverWritesThroughALink) {
  testing_support::ScopedTempDir dir;
  const std::string path = platform::JoinPath({dir.path(), "logs", "bootstrap.log"});
  ASSERT_TRUE(testing_support::WriteTestFile(path, "time=\"cut sho"));
  {
    LogFile file = InitLogger(path, "info");
    Info("next");
    CloseLogger(std::move(file), false);
  }
  SetOutput(platform::StdErr());
  auto text = platform::ReadFileText(path).value_or("");
  ASSERT_EQ(text.rfind("time=\"cut sho\ntime=\"", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(" level=info msg=next \n")) << text;

  if (platform::PathSeparator() == '\\') return;  // Wine cannot make links.
  const std::string victim = dir.Join("victim");
  ASSERT_TRUE(testing_support::WriteTestFile(victim, "victim\n"));
  ASSERT_TRUE(platform::RemovePath(path).has_value());
  std::filesystem::create_symlink(victim, path);
  {
    LogFile file = InitLogger(path, "info");
    Info("ours");
    CloseLogger(std::move(file), false);
  }
  SetOutput(platform::StdErr());
  EXPECT_EQ(platform::ReadFileText(victim).value_or(""), "victim\n");
  EXPECT_EQ(platform::LinkStat(path)->kind, platform::FileKind::kFile);
  EXPECT_TRUE(platform::ReadFileText(path).value_or("").ends_with(" level=info msg=ours \n"));
}

// A hook that records what it saw, and may fail.
class RecordingHook : public Hook {
 public:
  std::vector<Level> Levels() const override {
    return {Level::kError, Level::kFatal, Level::kPanic};
  }
  std::optional<::Error> Fire(const Entry& entry) override {
    seen.push_back(entry.message + "|" + (entry.error ? entry.error->text : ""));
    lines.push_back(entry.location.line());
    return std::nullopt;
  }
  std::vector<std::string> seen;
  std::vector<std::uint_least32_t> lines;
};

TEST(Hooks, RunForTheirLevelsWithTheCallSite) {
  auto hook = std::make_shared<RecordingHook>();
  AddHook(hook);
  testing_support::ScopedTempDir dir;
  auto out = platform::OpenFile(dir.Join("log"), platform::OpenMode::kAppend);
  ASSERT_TRUE(out.has_value());
  SetOutput(out->Get());
  Warning("not reported");
  const auto line = std::source_location::current().line() + 1;
  Error("reported", ::Error{"cause"});
  SetOutput(platform::StdErr());
  EXPECT_EQ(hook->seen, (std::vector<std::string>{"reported|cause"}));
  ASSERT_EQ(hook->lines.size(), 1u);
  EXPECT_EQ(hook->lines[0], line);
}

}  // namespace
}  // namespace logging
