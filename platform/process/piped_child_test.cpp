#include "platform/process/piped_child.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/helper/nmprotocol/protocol.h"
#include "platform/fs/fs.h"
#include "platform/process/environ.h"
#include "platform/process/process.h"
#include "platform/sys/crypto.h"
#include "tests/unit_child.h"

namespace platform {
namespace {

using Json = nlohmann::json;

// Child: answers with what it was given (arguments by both parsers it has, one variable, the
// working folder), then echoes frames until its input ends.
const unit_child::Register kReportChild("piped-report", [](int argc, char** argv) {
  InitArguments(argc, argv);
  Json c_runtime = Json::array();
  for (int i = 3; i < argc; ++i) c_runtime.push_back(argv[i]);
  Json system = Json::array();
  const auto& all = Arguments();
  for (size_t i = 3; i < all.size(); ++i) system.push_back(all[i]);
  auto marker = GetEnv("CORVADESK_PIPED_CHILD_TEST");
  std::error_code ec;
  Json report = {{"argv", c_runtime},
                 {"arguments", system},
                 {"env", marker ? Json(*marker) : Json(nullptr)},
                 {"cwd", std::filesystem::current_path(ec).string()}};
  // The C runtime's arguments on Windows are in the ANSI code page, not UTF-8.
  (void)nmprotocol::WriteMessage(report.dump(-1, ' ', false, Json::error_handler_t::replace),
                                 StdOut());
  for (;;) {
    auto read = nmprotocol::ReadMessage(StdIn());
    if (!read || !*read) return 0;
    (void)nmprotocol::WriteMessage(**read, StdOut());
  }
});

std::string selfPath() {
  auto path = ExecutablePath();
  EXPECT_TRUE(path.has_value());
  return path.value_or("");
}

PipedChild startReporter(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--child", "piped-report"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = SpawnWithPipes(selfPath(), args);
  EXPECT_TRUE(child.has_value()) << child.error().text;
  return child ? std::move(*child) : PipedChild{};
}

Json readReport(const PipedChild& child) {
  auto report = nmprotocol::ReadMessage(child.from_child.Get());
  EXPECT_TRUE(report && *report);
  return report && *report ? Json::parse(**report) : Json();
}

TEST(SpawnWithPipes, PassesArgumentsUnchangedAndSharesEnvironmentAndFolder) {
  const std::vector<std::string> args = {
      "chrome-extension://pjhcnaoblgemdkfipbachnolgjedmkfa/",
      "--parent-window=0",
      "",
      "two words",
      "say \"hi\"",
      R"(C:\trailing\)",
      R"(C:\trailing space\)",
      R"(back\"slash)",
      "\"",
      "tab\tand\nnewline",
      "caf\xc3\xa9",
  };
  ASSERT_TRUE(SetEnv("CORVADESK_PIPED_CHILD_TEST", "inherited value"));
  PipedChild child = startReporter(args);
  UnsetEnv("CORVADESK_PIPED_CHILD_TEST");
  Json report = readReport(child);
  EXPECT_EQ(report["arguments"], Json(args));
  // The C runtime's own parser (a child built with another runtime would use it) agrees on
  // every argument that its code page can carry.
  std::vector<std::string> ascii(args.begin(), args.end() - 1);
  ASSERT_EQ(report["argv"].size(), args.size());
  report["argv"].erase(args.size() - 1);
  EXPECT_EQ(report["argv"], Json(ascii));
  EXPECT_EQ(report["env"], "inherited value");
  std::error_code ec;
  EXPECT_EQ(report["cwd"], std::filesystem::current_path(ec).string());
}

TEST(SpawnWithPipes, FramesPassBothWaysAndTheChildEndsWithItsInput) {
  PipedChild child = startReporter({});
  readReport(child);
  const std::string large(3 << 20, 'x');  // More than either platform's pipe buffer.
  for (const std::string& message : {std::string("{}"), std::string(), large}) {
    ASSERT_TRUE(nmprotocol::WriteMessage(message, child.to_child.Get()));
    auto echoed = nmprotocol::ReadMessage(child.from_child.Get());
    ASSERT_TRUE(echoed && *echoed);
    EXPECT_EQ(**echoed, message);
  }
  // Our end of its input is the only writer: closing it ends the child, and with the child
  // gone its output ends too (no other writer was left in this process).
  child.to_child.Reset();
  auto end = nmprotocol::ReadMessage(child.from_child.Get());
  ASSERT_TRUE(end.has_value()) << end.error().text;
  EXPECT_FALSE(end->has_value());
}

TEST(SpawnWithPipes, WritesToAChildThatHasEndedFail) {
  // An unknown child mode ends at once.
  auto gone = SpawnWithPipes(selfPath(), {"--child", "no-such-mode"});
  ASSERT_TRUE(gone.has_value()) << gone.error().text;
  auto end = nmprotocol::ReadMessage(gone->from_child.Get());
  ASSERT_TRUE(end.has_value()) << end.error().text;
  EXPECT_FALSE(end->has_value());
  // With no reader left anywhere, a write fails rather than waiting or filling a buffer.
  EXPECT_FALSE(nmprotocol::WriteMessage(std::string(1 << 20, 'y'), gone->to_child.Get()));
}

TEST(SpawnWithPipes, FailsForWhatCannotBeStarted) {
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("corvadesk-spawn-" + NewUuid().value_or("x")))
          .string();
  ASSERT_TRUE(MakeDirs(folder, 0700));
  const std::string not_a_program = JoinPath({folder, "corvadesk-0123456789.exe"});
  {
    auto file = OpenFile(not_a_program, OpenMode::kWriteTruncate, 0755);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(WriteAll(file->Get(), "this is not a program\n"));
  }
  for (const std::string& program : {not_a_program, JoinPath({folder, "missing.exe"}), folder}) {
    auto child = SpawnWithPipes(program, {"chrome-extension://x/"});
    ASSERT_FALSE(child.has_value()) << program;
    EXPECT_EQ(child.error().text.rfind("start " + program + ": ", 0), 0u) << child.error().text;
    EXPECT_GT(child.error().text.size(), ("start " + program + ": ").size());
  }
  (void)RemoveAll(folder);
}

TEST(SpawnWithPipes, StartsTheHeldFileWhateverBecameOfItsPath) {
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("corvadesk-held-" + NewUuid().value_or("x")))
          .string();
  ASSERT_TRUE(MakeDirs(folder, 0700));
  const std::string program = JoinPath({folder, "corvadesk-0123456789.exe"});
  const std::string other = JoinPath({folder, "other"});
  std::error_code ec;
  std::filesystem::copy_file(selfPath(), program, ec);
  ASSERT_FALSE(ec) << ec.message();
  {
    auto file = OpenFile(other, OpenMode::kWriteTruncate, 0755);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(WriteAll(file->Get(), "this is not a program\n"));
  }

  auto held = OpenProgramFile(program);
  ASSERT_TRUE(held.has_value()) << held.error().text;
  // On Windows the held file refuses to be replaced, written or removed; elsewhere the path
  // changes, and the descriptor still holds the file that was opened.
  bool replaced = Rename(other, program).has_value();
  bool written = OpenFile(program, OpenMode::kAppend).has_value();
  bool removed = !replaced && RemovePath(program).has_value();
  EXPECT_EQ(replaced, JoinPath({"a", "b"}) == "a/b");
  if (!replaced) {
    EXPECT_FALSE(written);
    EXPECT_FALSE(removed);
    // Reading it is still fine.
    EXPECT_TRUE(OpenFile(program, OpenMode::kRead).has_value());
  }

  auto child = SpawnWithPipes(held->Get(), program, {"--child", "piped-report", "x"});
  held->Reset();
  ASSERT_TRUE(child.has_value()) << child.error().text;
  Json report = readReport(*child);
  EXPECT_EQ(report["arguments"], Json({"x"}));
  child->to_child.Reset();
  (void)nmprotocol::ReadMessage(child->from_child.Get());
  // Once the file is no longer held, the path is anyone's again.
  if (!replaced) {
    EXPECT_TRUE(Rename(other, program).has_value());
  }
  (void)RemoveAll(folder);
}

TEST(OpenProgramFile, FailsForAMissingFile) {
  auto held = OpenProgramFile(JoinPath({"no-such-folder-here", "x.exe"}));
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().text.rfind("open no-such-folder-here", 0), 0u) << held.error().text;
}

}  // namespace
}  // namespace platform
