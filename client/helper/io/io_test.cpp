#include "client/helper/io/io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "client/helper/log/log.h"
#include "platform/fs/fs.h"
#include "platform/process/piped_child.h"
#include "platform/process/process.h"
#include "tests/log_recorder.h"
#include "tests/temp_dir.h"
#include "tests/unit_child.h"

namespace iohelper {
namespace {

using testing_support::LogRecorder;
using testing_support::ScopedTempDir;
using testing_support::WriteTestFile;

std::string Content(const std::string& path) {
  return platform::ReadFileText(path).value_or("<none>");
}

bool IsPosix() { return platform::PathSeparator() == '/'; }

// The names in a folder, to see that no temporary file is left behind.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : platform::ListDir(folder).value_or(std::vector<platform::DirEntry>{}))
    names.push_back(entry.name);
  return names;
}

const auto kOldTime = std::chrono::system_clock::time_point(std::chrono::seconds(1500000000));

TEST(CreateOrReplaceBinary, StatusFollowsWhatWasAtTheDestination) {
  struct Case {
    const char* name;
    std::optional<std::string> destination;  // Nothing: no file there.
    std::string source;
    InstallStatus status;
  };
  const Case cases[] = {
      {"new", std::nullopt, "MZ new build", kCreated},
      {"same content", "MZ build", "MZ build", kUnchanged},
      {"other content", "MZ old build", "MZ new build", kUpdated},
      {"empty destination", "", "MZ build", kUpdated},
      {"both empty", "", "", kUnchanged},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    const std::string source = dir.Join("source.exe");
    const std::string destination = dir.Join("dest.exe");
    ASSERT_TRUE(WriteTestFile(source, c.source));
    if (c.destination) {
      ASSERT_TRUE(WriteTestFile(destination, *c.destination));
      ASSERT_TRUE(platform::SetModTime(destination, kOldTime).has_value());
    }
    LogRecorder log;
    EXPECT_EQ(CreateOrReplaceBinary(source, destination), c.status) << c.name;
    EXPECT_EQ(Content(destination), c.source) << c.name;
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dest.exe", "source.exe"})) << c.name;
    const std::vector<std::string> created = {"Binary created from " + source + " to " +
                                              destination};
    if (c.status == kUnchanged) {
      EXPECT_EQ(platform::Stat(destination)->modified, kOldTime) << c.name;
      EXPECT_TRUE(log.Messages().empty()) << c.name;  // Debug level is not written.
    } else {
      EXPECT_EQ(log.Messages(), created) << c.name;
    }
  }
}

TEST(CreateOrReplaceBinary, OntoItselfIsUnchangedAndNotWritten) {
  ScopedTempDir dir;
  const std::string path = dir.Join("host.exe");
  ASSERT_TRUE(WriteTestFile(path, "MZ the running build"));
  ASSERT_TRUE(platform::SetModTime(path, kOldTime).has_value());
  EXPECT_EQ(CreateOrReplaceBinary(path, path), kUnchanged);
  EXPECT_EQ(platform::Stat(path)->modified, kOldTime);
  EXPECT_EQ(Content(path), "MZ the running build");
}

TEST(CreateOrReplaceBinary, ExecutableBitsOnPosix) {
  if (!IsPosix()) GTEST_SKIP() << "Windows has no permission bits";
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.Join("source"), "#!/bin/sh\n"));
  ASSERT_EQ(CreateOrReplaceBinary(dir.Join("source"), dir.Join("dest")), kCreated);
  auto perms = std::filesystem::status(dir.Join("dest")).permissions();
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
}

TEST(CreateOrReplaceBinary, ReadOnlyDestinationIsReplaced) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.Join("source.exe"), "MZ new"));
  ASSERT_TRUE(WriteTestFile(dir.Join("dest.exe"), "MZ old"));
  ASSERT_TRUE(platform::SetMode(dir.Join("dest.exe"), 0444).has_value());
  EXPECT_EQ(CreateOrReplaceBinary(dir.Join("source.exe"), dir.Join("dest.exe")), kUpdated);
  EXPECT_EQ(Content(dir.Join("dest.exe")), "MZ new");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dest.exe", "source.exe"}));
}

TEST(CreateOrReplaceBinary, FailureIsReportedAndLeavesTheDestinationAlone) {
  ScopedTempDir dir;
  const std::string missing_source = dir.Join("no-such-source.exe");
  {
    LogRecorder log;
    EXPECT_EQ(CreateOrReplaceBinary(missing_source, dir.Join("new.exe")), kFailed);
    EXPECT_EQ(platform::Stat(dir.Join("new.exe"))->kind, platform::FileKind::kMissing);
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0],
              "Cannot install binary from " + missing_source + " to " + dir.Join("new.exe"));
  }
  ASSERT_TRUE(WriteTestFile(dir.Join("old.exe"), "MZ old"));
  EXPECT_EQ(CreateOrReplaceBinary(missing_source, dir.Join("old.exe")), kFailed);
  EXPECT_EQ(Content(dir.Join("old.exe")), "MZ old");
  // A destination folder that does not exist.
  ASSERT_TRUE(WriteTestFile(dir.Join("source.exe"), "MZ"));
  EXPECT_EQ(CreateOrReplaceBinary(dir.Join("source.exe"), dir.Join("nowhere/dest.exe")), kFailed);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"old.exe", "source.exe"}));
}

// Child: holds its own executable open by running until its standard input ends.
const unit_child::Register kHoldChild("io-hold", [](int, char**) {
  (void)platform::WriteAll(platform::StdOut(), "running\n");
  char buffer[64];
  while (platform::Read(platform::StdIn(), buffer, sizeof buffer).value_or(0) > 0) {
  }
  return 0;
});

TEST(CreateOrReplaceBinary, ReplacesAnExecutableWhileItRuns) {
  ScopedTempDir dir;
  auto self = platform::ExecutablePath();
  ASSERT_TRUE(self.has_value());
  const std::string installed = dir.Join("installed.exe");
  ASSERT_EQ(CreateOrReplaceBinary(*self, installed), kCreated);
  const std::string source = dir.Join("newer.exe");
  ASSERT_TRUE(WriteTestFile(source, "MZ a newer build"));

  auto child = platform::SpawnWithPipes(installed, {"--child", "io-hold"});
  ASSERT_TRUE(child.has_value()) << child.error().text;
  char ready[8];
  ASSERT_EQ(platform::Read(child->from_child.Get(), ready, sizeof ready).value_or(0), 8u);

  LogRecorder log;
  EXPECT_EQ(CreateOrReplaceBinary(source, installed), kUpdated);
  EXPECT_EQ(Content(installed), "MZ a newer build");
  auto messages = log.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Binary created from " + source + " to " + installed);
  // Windows (and Wine) refuse to replace a running executable, so there it had to go aside.
  if (!IsPosix()) {
    EXPECT_EQ(messages[0].rfind("Binary in use at " + installed + " moved aside to ", 0), 0u);
  }

  // Let the child end, then see that the next install clears what was set aside.
  child->to_child.Reset();
  char rest[16];
  while (platform::Read(child->from_child.Get(), rest, sizeof rest).value_or(0) > 0) {
  }
  for (int attempt = 0; attempt < 50 && Names(dir.path()).size() > 2; ++attempt) {
    EXPECT_EQ(CreateOrReplaceBinary(source, installed), kUnchanged);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"installed.exe", "newer.exe"}));
}

TEST(CreateOrReplaceTextFile, ComparesByteForByte) {
  struct Case {
    const char* name;
    std::optional<std::string> old;
    std::string content;
    InstallStatus status;
    const char* message;  // The info-level line, after which comes the path; none for unchanged.
  };
  const Case cases[] = {
      {"new", std::nullopt, "{\n  \"a\": 1\n}", kCreated, "Text file created in "},
      {"same", "{\n  \"a\": 1\n}", "{\n  \"a\": 1\n}", kUnchanged, nullptr},
      {"line ends", "{\r\n  \"a\": 1\r\n}", "{\n  \"a\": 1\n}", kUpdated, "Text file updated in "},
      {"trailing line end", "{\n  \"a\": 1\n}\n", "{\n  \"a\": 1\n}", kUpdated,
       "Text file updated in "},
      {"empty file", "", "{}", kUpdated, "Text file updated in "},
      {"empty content", std::nullopt, "", kCreated, "Text file created in "},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    const std::string path = dir.Join("com.kelvra.corvadesk.json");
    if (c.old) {
      ASSERT_TRUE(WriteTestFile(path, *c.old));
      ASSERT_TRUE(platform::SetModTime(path, kOldTime).has_value());
    }
    LogRecorder log;
    EXPECT_EQ(CreateOrReplaceTextFile(c.content, path), c.status) << c.name;
    EXPECT_EQ(Content(path), c.content) << c.name;
    if (c.message == nullptr) {
      EXPECT_EQ(platform::Stat(path)->modified, kOldTime) << c.name;
      EXPECT_TRUE(log.Messages().empty()) << c.name;
    } else {
      EXPECT_EQ(log.Messages(), std::vector<std::string>{c.message + path}) << c.name;
    }
  }
}

// Child: a text file where a folder stands; the logger writes to standard output here.
const unit_child::Register kTextFatalChild("io-text-fatal", [](int, char** argv) {
  logging::SetOutput(platform::StdOut());
  (void)CreateOrReplaceTextFile("{}", argv[3]);
  (void)platform::WriteAll(platform::StdOut(), "survived\n");
  return 0;
});

std::string RunChild(const std::vector<std::string>& args) {
  auto child = platform::SpawnWithPipes(platform::ExecutablePath().value_or(""), args);
  EXPECT_TRUE(child.has_value());
  if (!child) return "";
  child->to_child.Reset();
  std::string out;
  char buffer[4096];
  for (;;) {
    size_t n = platform::Read(child->from_child.Get(), buffer, sizeof buffer).value_or(0);
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

TEST(CreateOrReplaceTextFile, UnreadableFileEndsTheProgramWithAFatalEntry) {
  ScopedTempDir dir;
  const std::string folder = dir.Join("manifest.json");
  ASSERT_TRUE(platform::MakeDirs(folder, 0700).has_value());
  std::string out = RunChild({"--child", "io-text-fatal", folder});
  EXPECT_NE(out.find("level=fatal msg=\"Error reading file " + folder + ": "), std::string::npos)
      << out;
  EXPECT_EQ(out.find("survived"), std::string::npos) << out;
}

TEST(CreateOrReplaceTextFile, UnwritableFileEndsTheProgramWithAFatalEntry) {
  ScopedTempDir dir;
  const std::string path =
      dir.Join("nowhere").append(std::string(1, platform::PathSeparator())).append("manifest.json");
  std::string out = RunChild({"--child", "io-text-fatal", path});
  EXPECT_NE(out.find("level=fatal msg=\"Error writing file " + path + ": "), std::string::npos)
      << out;
  EXPECT_EQ(out.find("survived"), std::string::npos) << out;
}

// Links planted where the install writes, to files that are not the installer's (an elevated
// install in a folder another user can write): the destination, the new copy's name beside it,
// and the manifest. Each is replaced by a file of ours; what they point to keeps its content and
// its permission bits.
TEST(CreateOrReplace, ReplacesLinksAndNeverWritesThroughThem) {
  if (!IsPosix()) GTEST_SKIP() << "symbolic links need privileges on Windows";
  namespace sfs = std::filesystem;
  const struct {
    const char* name;
    bool destination_link;  // The destination itself, else the ".new" name beside it.
    bool text;              // The manifest, else the executable.
  } cases[] = {
      {"executable", true, false},
      {"new copy", false, false},
      {"manifest", true, true},
      {"new manifest", false, true},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    ASSERT_TRUE(WriteTestFile(dir.Join("victim"), "victim"));
    ASSERT_TRUE(platform::SetMode(dir.Join("victim"), 0600).has_value());
    ASSERT_TRUE(WriteTestFile(dir.Join("source.exe"), "MZ ours"));
    ASSERT_TRUE(platform::MakeDirs(dir.Join("install"), 0755).has_value());
    const std::string destination = dir.Join(c.text ? "install/host.json" : "install/host.exe");
    sfs::create_symlink(dir.Join("victim"),
                        c.destination_link ? destination : destination + ".new");
    const InstallStatus status = c.text
                                     ? CreateOrReplaceTextFile("{}", destination)
                                     : CreateOrReplaceBinary(dir.Join("source.exe"), destination);
    EXPECT_EQ(status, c.destination_link ? kUpdated : kCreated) << c.name;
    EXPECT_EQ(Content(dir.Join("victim")), "victim") << c.name;
    EXPECT_EQ(sfs::status(dir.Join("victim")).permissions() & sfs::perms::all,
              static_cast<sfs::perms>(0600))
        << c.name;
    EXPECT_EQ(platform::LinkStat(destination)->kind, platform::FileKind::kFile) << c.name;
    EXPECT_EQ(Content(destination), c.text ? "{}" : "MZ ours") << c.name;
    EXPECT_EQ(Names(dir.Join("install")), std::vector<std::string>{platform::BaseName(destination)})
        << c.name;
  }
}

// What stands at the new copy's name (a folder with files in it, a pipe) or at the manifest's
// own name (a pipe) neither blocks nor fails the install: it is removed as itself and the file
// is written. A pipe is never opened for waiting.
TEST(CreateOrReplace, WhatStandsAtTheNamesIsRemovedAndNeverBlocks) {
  const struct {
    const char* name;
    bool text;         // The manifest, else the executable.
    bool at_new_name;  // At the ".new" name beside it, else at the destination itself.
    bool pipe;         // A FIFO (POSIX), else a folder holding a file.
    InstallStatus status;
  } cases[] = {
      {"folder at the executable's new name", false, true, false, kCreated},
      {"folder at the manifest's new name", true, true, false, kCreated},
      {"pipe at the executable's new name", false, true, true, kCreated},
      {"pipe at the manifest's new name", true, true, true, kCreated},
      {"pipe at the manifest's name", true, false, true, kUpdated},
  };
  for (const auto& c : cases) {
    if (c.pipe && !IsPosix()) continue;
    ScopedTempDir dir;
    ASSERT_TRUE(WriteTestFile(dir.Join("source.exe"), "MZ ours"));
    ASSERT_TRUE(platform::MakeDirs(dir.Join("install"), 0755).has_value());
    const std::string destination = dir.Join(c.text ? "install/host.json" : "install/host.exe");
    const std::string planted = c.at_new_name ? destination + ".new" : destination;
    if (c.pipe) {
      ASSERT_EQ(std::system(("mkfifo '" + planted + "'").c_str()), 0) << c.name;
    } else {
      ASSERT_TRUE(WriteTestFile(platform::JoinPath({planted, "inner"}), "x")) << c.name;
    }
    const InstallStatus status = c.text
                                     ? CreateOrReplaceTextFile("{}", destination)
                                     : CreateOrReplaceBinary(dir.Join("source.exe"), destination);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(platform::LinkStat(destination)->kind, platform::FileKind::kFile) << c.name;
    EXPECT_EQ(Content(destination), c.text ? "{}" : "MZ ours") << c.name;
    EXPECT_EQ(Names(dir.Join("install")), std::vector<std::string>{platform::BaseName(destination)})
        << c.name;
  }
}

TEST(Checksums, Sha256OfAFile) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.Join("abc"), "abc"));
  EXPECT_EQ(GetSha256Checksum(dir.Join("abc")).value_or(""),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto missing = GetSha256Checksum(dir.Join("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text.find(dir.Join("missing")), std::string::npos)
      << missing.error().text;
}

TEST(Checksums, Md5CoversTheWholeFileAndKeepsThePosition) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.Join("hello"), "hello world\n"));
  ASSERT_TRUE(WriteTestFile(dir.Join("empty"), ""));
  auto file = platform::OpenFile(dir.Join("hello"), platform::OpenMode::kRead);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(platform::Seek(file->Get(), 5, platform::SeekFrom::kStart).value_or(0), 5u);
  EXPECT_EQ(GetMd5Checksum(file->Get()).value_or(""), "6f5902ac237024bdd0c176cb93063dc4");
  EXPECT_EQ(platform::Seek(file->Get(), 0, platform::SeekFrom::kCurrent).value_or(0), 5u);
  char next[6] = {};
  ASSERT_EQ(platform::Read(file->Get(), next, 6).value_or(0), 6u);
  EXPECT_EQ(std::string(next, 6), " world");

  auto empty = platform::OpenFile(dir.Join("empty"), platform::OpenMode::kRead);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(GetMd5Checksum(empty->Get()).value_or(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Checksums, Md5ReadFailureIsReturned) {
  ScopedTempDir dir;
  // A file open for writing only cannot be read.
  auto file = platform::OpenFile(dir.Join("w"), platform::OpenMode::kWriteTruncate, 0600);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(platform::WriteAll(file->Get(), "abc").has_value());
  auto sum = GetMd5Checksum(file->Get());
  EXPECT_FALSE(sum.has_value());
  EXPECT_EQ(platform::Seek(file->Get(), 0, platform::SeekFrom::kCurrent).value_or(0), 3u);
}

TEST(RemoveDir, RemovesReadOnlyTrees) {
  ScopedTempDir dir;
  const std::string tree = dir.Join("tree");
  const char sep = platform::PathSeparator();
  ASSERT_TRUE(WriteTestFile(tree + sep + "a.txt", "a"));
  ASSERT_TRUE(WriteTestFile(tree + sep + "sub" + sep + "b.bin", "b"));
  ASSERT_TRUE(WriteTestFile(tree + sep + "sub" + sep + "deeper" + sep + "c", "c"));
  for (const std::string& file : {tree + sep + "a.txt", tree + sep + "sub" + sep + "b.bin",
                                  tree + sep + "sub" + sep + "deeper" + sep + "c"})
    ASSERT_TRUE(platform::SetMode(file, 0444).has_value());
  ASSERT_TRUE(platform::SetMode(tree + sep + "sub" + sep + "deeper", 0500).has_value());
  ASSERT_TRUE(platform::SetMode(tree + sep + "sub", 0500).has_value());
  EXPECT_TRUE(RemoveDir(tree).has_value());
  EXPECT_EQ(platform::Stat(tree)->kind, platform::FileKind::kMissing);
}

TEST(RemoveDir, MissingFolderIsAnError) {
  ScopedTempDir dir;
  auto removed = RemoveDir(dir.Join("missing"));
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().text.rfind("remove " + dir.Join("missing") + ": ", 0), 0u)
      << removed.error().text;
}

TEST(RemoveDir, LinksAreRemovedNotFollowed) {
  if (!IsPosix()) GTEST_SKIP() << "symbolic links need privileges on Windows";
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.Join("outside/kept"), "kept"));
  ASSERT_TRUE(platform::SetMode(dir.Join("outside/kept"), 0444).has_value());
  ASSERT_TRUE(platform::MakeDirs(dir.Join("tree"), 0700).has_value());
  std::filesystem::create_symlink(dir.Join("outside"), dir.Join("tree/to-folder"));
  std::filesystem::create_symlink(dir.Join("outside/kept"), dir.Join("tree/to-file"));
  EXPECT_TRUE(RemoveDir(dir.Join("tree")).has_value());
  EXPECT_EQ(platform::Stat(dir.Join("tree"))->kind, platform::FileKind::kMissing);
  EXPECT_EQ(Content(dir.Join("outside/kept")), "kept");
  auto perms = std::filesystem::status(dir.Join("outside/kept")).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
}

TEST(RemoveFile, ReadOnlyFileAndMissingFile) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.Join("ro"), "x"));
  ASSERT_TRUE(platform::SetMode(dir.Join("ro"), 0444).has_value());
  EXPECT_TRUE(RemoveFile(dir.Join("ro")).has_value());
  EXPECT_EQ(platform::Stat(dir.Join("ro"))->kind, platform::FileKind::kMissing);
  EXPECT_FALSE(RemoveFile(dir.Join("ro")).has_value());
}

}  // namespace
}  // namespace iohelper
