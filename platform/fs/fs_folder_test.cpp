#include "platform/fs/fs_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/temp_dir.h"

namespace platform {
namespace {

using testing_support::ScopedTempDir;
using testing_support::WriteTestFile;
namespace sfs = std::filesystem;

bool IsWindows() { return PathSeparator() == '\\'; }

std::string Content(const std::string& path) { return ReadFileText(path).value_or("<none>"); }

FileKind KindOf(const std::string& path) { return LinkStat(path).value_or(FileInfo{}).kind; }

TEST(Folder, OpensRealFoldersOnlyAndWorksRelativeToThem) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.Join("file"), "x"));
  auto on_file = Folder::Open(dir.Join("file"));
  ASSERT_FALSE(on_file.has_value());
  EXPECT_EQ(on_file.error().text, dir.Join("file") + " is not a folder");
  auto missing = Folder::Open(dir.Join("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, dir.Join("missing") + " does not exist");

  auto folder = Folder::Open(dir.path());
  ASSERT_TRUE(folder.has_value()) << folder.error().text;
  {
    // Windows removes no folder while it is held, so this one is let go before its removal.
    auto logs = folder->MakeChild("logs", 0700);
    ASSERT_TRUE(logs.has_value()) << logs.error().text;
    EXPECT_EQ(logs->Path(), dir.Join("logs"));
    auto file = logs->OpenFile("a.log", OpenMode::kAppend);
    ASSERT_TRUE(file.has_value()) << file.error().text;
    ASSERT_TRUE(WriteAll(file->Get(), "line\n").has_value());
    file->Reset();
    ASSERT_TRUE(logs->Rename("a.log", "b.log").has_value());
  }
  EXPECT_EQ(Content(dir.Join("logs/b.log")), "line\n");
  auto entries = folder->List();
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "file");
  EXPECT_EQ((*entries)[0].kind, FileKind::kFile);
  EXPECT_EQ((*entries)[1].name, "logs");
  EXPECT_EQ((*entries)[1].kind, FileKind::kDirectory);
  EXPECT_EQ(folder->EntryInfo("missing")->kind, FileKind::kMissing);
  EXPECT_EQ(folder->EntryInfo("file")->size, 1u);
  ASSERT_TRUE(folder->RemoveTree("logs").has_value());
  ASSERT_TRUE(folder->RemoveTree("logs").has_value());  // Gone already: fine.
  EXPECT_EQ(KindOf(dir.Join("logs")), FileKind::kMissing);
}

// What stands where a file of ours should be, made by someone who wants our writes elsewhere: for
// writing it is replaced by a file of ours, never written through; for reading it is refused.
TEST(Folder, AFileOfOursIsNeverReachedThroughALink) {
  if (IsWindows()) GTEST_SKIP() << "Wine cannot make links";
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.Join("outside/victim"), "victim"));
  ASSERT_TRUE(MakeDirs(dir.Join("ours"), 0700).has_value());
  auto folder = Folder::Open(dir.Join("ours"));
  ASSERT_TRUE(folder.has_value());
  using Plant = void (*)(const std::string& victim, const std::string& at);
  const struct {
    const char* name;
    Plant plant;
  } plants[] = {
      {"symbolic link",
       [](const std::string& victim, const std::string& at) { sfs::create_symlink(victim, at); }},
      {"hard link",
       [](const std::string& victim, const std::string& at) { sfs::create_hard_link(victim, at); }},
      {"dangling link", [](const std::string& victim,
                           const std::string& at) { sfs::create_symlink(victim + "-new", at); }},
  };
  const OpenMode modes[] = {OpenMode::kAppend, OpenMode::kWriteTruncate};
  for (const auto& plant : plants) {
    for (OpenMode mode : modes) {
      const std::string at = dir.Join("ours/bootstrap.log");
      (void)RemovePath(at);
      plant.plant(dir.Join("outside/victim"), at);
      auto file = folder->OpenFile("bootstrap.log", mode);
      ASSERT_TRUE(file.has_value()) << plant.name << ": " << file.error().text;
      ASSERT_TRUE(WriteAll(file->Get(), "ours").has_value());
      file->Reset();
      EXPECT_EQ(Content(dir.Join("outside/victim")), "victim") << plant.name;
      EXPECT_EQ(KindOf(dir.Join("outside/victim-new")), FileKind::kMissing) << plant.name;
      EXPECT_EQ(KindOf(at), FileKind::kFile) << plant.name;
      EXPECT_EQ(Content(at), "ours") << plant.name;
    }
  }
  // Created exclusively: whatever stands there makes the creation fail.
  (void)RemovePath(dir.Join("ours/new"));
  sfs::create_symlink(dir.Join("outside/created"), dir.Join("ours/new"));
  EXPECT_FALSE(folder->OpenFile("new", OpenMode::kWriteNew).has_value());
  EXPECT_EQ(KindOf(dir.Join("outside/created")), FileKind::kMissing);
  // Read through a link: refused.
  sfs::create_symlink(dir.Join("outside/victim"), dir.Join("ours/read"));
  auto read = folder->OpenFile("read", OpenMode::kRead);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text, dir.Join("ours/read") + " is a link, not a file: refused");
}

// A folder where a file is to be opened is never taken for one, nor for a link, nor removed in its
// place: reading it and writing over it are refused in the same words on every platform.
TEST(Folder, AFolderIsNeverOpenedAsAFile) {
  ScopedTempDir dir;
  ASSERT_TRUE(MakeDirs(dir.Join("logs/inside"), 0700).has_value());
  auto folder = Folder::Open(dir.path());
  ASSERT_TRUE(folder.has_value()) << folder.error().text;
  const std::string path = dir.Join("logs");
  const struct {
    OpenMode mode;
    std::string refusal;
  } cases[] = {
      {OpenMode::kRead, path + " is not a plain file: refused"},
      {OpenMode::kAppend, path + " is a folder, not a file"},
      {OpenMode::kWriteTruncate, path + " is a folder, not a file"},
      {OpenMode::kWriteAlone, path + " is a folder, not a file"},
  };
  for (const auto& c : cases) {
    auto opened = folder->OpenFile("logs", c.mode);
    ASSERT_FALSE(opened.has_value()) << c.refusal;
    EXPECT_EQ(opened.error().text, c.refusal);
    // What is refused as a link is replaced by those who write the file anew.
    EXPECT_FALSE(Folder::RefusedAsLink(opened.error())) << c.refusal;
  }
  EXPECT_EQ(KindOf(dir.Join("logs/inside")), FileKind::kDirectory);
}

// Every write of a handle opened for appending lands at the end, wherever the handle's position
// stands: runs that log into one file never overwrite each other's lines. The handle still tells
// which file it is, as the log asks when it removes old files.
TEST(Folder, AppendedWritesNeverOverwrite) {
  ScopedTempDir dir;
  auto folder = Folder::Open(dir.path());
  ASSERT_TRUE(folder.has_value()) << folder.error().text;
  const struct {
    const char* how;
    std::function<Expected<UniqueHandle>(const std::string& name)> open;
  } openers[] = {
      {"by path",
       [&](const std::string& name) { return OpenFile(dir.Join(name), OpenMode::kAppend); }},
      {"in a held folder",
       [&](const std::string& name) { return folder->OpenFile(name, OpenMode::kAppend); }},
  };
  for (const auto& opener : openers) {
    SCOPED_TRACE(opener.how);
    const std::string name = std::string("log ") + opener.how;
    ASSERT_TRUE(WriteTestFile(dir.Join(name), "first\n"));
    auto one = opener.open(name);
    ASSERT_TRUE(one.has_value()) << one.error().text;
    auto two = opener.open(name);
    ASSERT_TRUE(two.has_value()) << two.error().text;
    ASSERT_TRUE(WriteAll(one->Get(), "one\n").has_value());
    // Its position is still at the start, where "first" is.
    ASSERT_TRUE(WriteAll(two->Get(), "two\n").has_value());
    ASSERT_EQ(Seek(one->Get(), 0, SeekFrom::kStart).value_or(1), 0u);
    ASSERT_TRUE(WriteAll(one->Get(), "three\n").has_value());
    EXPECT_EQ(Content(dir.Join(name)), "first\none\ntwo\nthree\n");
    EXPECT_EQ(IsSameFile(one->Get(), dir.Join(name)), true);
    EXPECT_EQ(StatHandle(two->Get()).value_or(FileInfo{}).size, 20u);
  }
}

TEST(Folder, PermissionBitsGoThroughTheOpenFile) {
  if (IsWindows()) GTEST_SKIP() << "Windows has no permission bits";
  ScopedTempDir dir;
  auto folder = Folder::Open(dir.path());
  ASSERT_TRUE(folder.has_value());
  auto file = folder->OpenFile("x", OpenMode::kWriteNew, 0600);
  ASSERT_TRUE(file.has_value());
  // Renamed away and replaced by a link: the bits still land on the file that is open.
  ASSERT_TRUE(WriteTestFile(dir.Join("victim"), "v"));
  ASSERT_TRUE(Rename(dir.Join("x"), dir.Join("moved")).has_value());
  sfs::create_symlink(dir.Join("victim"), dir.Join("x"));
  ASSERT_TRUE(SetHandleMode(file->Get(), 0755).has_value());
  EXPECT_EQ(sfs::status(dir.Join("moved")).permissions() & sfs::perms::all,
            static_cast<sfs::perms>(0755));
  EXPECT_NE(sfs::status(dir.Join("victim")).permissions() & sfs::perms::all,
            static_cast<sfs::perms>(0755));
}

// The folder held is the folder worked in, whatever its path names by then: swapped for a link to
// another folder, the removals still happen in the held one and never in the other.
TEST(Folder, StaysTheFolderThatWasOpened) {
  if (IsWindows()) GTEST_SKIP() << "Wine cannot make links, and Windows refuses the rename";
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.Join("cache/binary/x"), "x"));
  ASSERT_TRUE(WriteTestFile(dir.Join("victim/binary/kept"), "kept"));
  auto cache = Folder::Open(dir.Join("cache"));
  ASSERT_TRUE(cache.has_value());
  ASSERT_TRUE(Rename(dir.Join("cache"), dir.Join("moved")).has_value());
  sfs::create_directory_symlink(dir.Join("victim"), dir.Join("cache"));
  ASSERT_TRUE(cache->RemoveTree("binary").has_value());
  EXPECT_EQ(KindOf(dir.Join("moved/binary")), FileKind::kMissing);
  EXPECT_EQ(Content(dir.Join("victim/binary/kept")), "kept");
  // Its own removal by path checks that the path still names it.
  EXPECT_FALSE(RemoveHeldFolder(std::make_shared<const Folder>(std::move(*cache))).has_value());
  EXPECT_EQ(KindOf(dir.Join("victim")), FileKind::kDirectory);
}

// Every entry below a held folder is reached relative to it: with the held folder renamed away
// and another real folder of ours at its path, each operation (a child held, a child made, a
// file read, written, listed, renamed, removed) lands in the held one, and the folder at the
// path is left as it was. A walk that opens the next folder by its path fails here.
TEST(Folder, EveryEntryIsReachedRelativeToTheHeldFolder) {
  if (IsWindows()) GTEST_SKIP() << "Windows refuses the rename of a held folder";
  ScopedTempDir dir;
  for (const char* name : {"cache", "other"}) {
    ASSERT_TRUE(WriteTestFile(dir.Join(std::string(name) + "/binary/v/file"), name));
    ASSERT_TRUE(WriteTestFile(dir.Join(std::string(name) + "/old"), name));
  }
  auto cache = Folder::Open(dir.Join("cache"));
  ASSERT_TRUE(cache.has_value()) << cache.error().text;
  ASSERT_TRUE(Rename(dir.Join("cache"), dir.Join("moved")).has_value());
  ASSERT_TRUE(Rename(dir.Join("other"), dir.Join("cache")).has_value());

  auto binary = cache->Child("binary");
  ASSERT_TRUE(binary.has_value()) << binary.error().text;
  auto version = binary->MakeChild("v", 0700);
  ASSERT_TRUE(version.has_value()) << version.error().text;
  auto read = version->OpenFile("file", OpenMode::kRead);
  ASSERT_TRUE(read.has_value()) << read.error().text;
  char buffer[16];
  auto n = platform::Read(read->Get(), buffer, sizeof buffer);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buffer, *n), "cache");
  auto made = binary->MakeChild("w", 0700);
  ASSERT_TRUE(made.has_value()) << made.error().text;
  auto written = made->OpenFile("new", OpenMode::kWriteTruncate);
  ASSERT_TRUE(written.has_value()) << written.error().text;
  ASSERT_TRUE(WriteAll(written->Get(), "new").has_value());
  written->Reset();
  ASSERT_TRUE(version->Rename("file", "renamed").has_value());
  ASSERT_TRUE(cache->Remove("old").has_value());
  auto entries = version->List();
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "renamed");
  EXPECT_EQ(version->EntryInfo("renamed")->size, 5u);

  EXPECT_EQ(Content(dir.Join("moved/binary/v/renamed")), "cache");
  EXPECT_EQ(Content(dir.Join("moved/binary/w/new")), "new");
  EXPECT_EQ(KindOf(dir.Join("moved/old")), FileKind::kMissing);
  EXPECT_EQ(Content(dir.Join("cache/binary/v/file")), "other");
  EXPECT_EQ(Content(dir.Join("cache/old")), "other");
  EXPECT_EQ(KindOf(dir.Join("cache/binary/w")), FileKind::kMissing);
  EXPECT_EQ(KindOf(dir.Join("cache/binary/v/renamed")), FileKind::kMissing);
}

TEST(HoldOwnFolder, ResolvesOncePerProcess) {
  ScopedTempDir dir;
  ASSERT_TRUE(MakeDirs(dir.Join("cache"), 0700).has_value());
  auto first = HoldOwnFolder(dir.Join("cache"));
  ASSERT_TRUE(first.has_value()) << first.error().text;
  auto second = HoldOwnFolder(dir.Join("cache"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_FALSE(HoldOwnFolder(dir.Join("missing")).has_value());
  ASSERT_TRUE(MakeDirs(dir.Join("missing"), 0700).has_value());
  EXPECT_TRUE(HoldOwnFolder(dir.Join("missing")).has_value());  // A failure is not kept.
}

}  // namespace
}  // namespace platform
