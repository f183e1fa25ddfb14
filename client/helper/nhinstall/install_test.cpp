#include "client/helper/nhinstall/install.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/log_recorder.h"

namespace nhinstall {
namespace {

using testing_support::LogRecorder;

const std::string kAllowed = "pjhcnaoblgemdkfipbachnolgjedmkfa";
const std::string kOrigin = "chrome-extension://" + kAllowed + "/";

const std::string kUsage =
    "Usage of prog:\n"
    "  -allUsers\n    \tInstall native client / extension for all users\n"
    "  -deleteCache\n    \tDelete cache files and logs\n"
    "  -install\n    \tForce install of native client\n"
    "  -installExtension\n    \tInstall extension using alternate distribution method\n"
    "  -uninstall\n    \tUninstall native client\n"
    "  -uninstallExtension\n    \tUninstall extension using alternate distribution method\n";

const std::string kNotLaunched = "info: The client was not launched from a Chrome extension";
const std::string kInstalled = "Client install successful\n";

struct Case {
  const char* name;
  std::vector<std::string> args;  // After the program name.
  Decision decision;
  std::vector<std::string> actions;  // In the order they ran.
  std::string output;                // Standard error.
  std::vector<std::string> log;      // Level and message.
  bool all_users = false;
  std::map<std::string, Failures> failing = {};  // What the named actions report.
};

// The default install: what a command line without usable switches does.
Case DefaultInstall(const char* name, std::vector<std::string> args, std::string complaint = "") {
  return Case{name,        std::move(args),        Decision::kActed,
              {"install"}, complaint + kInstalled, {kNotLaunched, "info: Client install started"}};
}

class CheckArgsCase : public testing::TestWithParam<Case> {};

TEST_P(CheckArgsCase, DecidesAndRunsTheActionsInOrder) {
  const Case& c = GetParam();
  std::vector<std::string> ran;
  std::optional<bool> all_users;
  auto actions_for = [&](bool all) {
    all_users = all;
    auto record = [&ran, &c](const char* name) {
      return [&ran, &c, name] {
        ran.push_back(name);
        auto it = c.failing.find(name);
        return it == c.failing.end() ? Failures{} : it->second;
      };
    };
    return Actions{record("uninstall"), record("uninstallExtension"), record("deleteCache"),
                   record("install"), record("installExtension")};
  };
  std::string output;
  std::vector<std::string> args = {"prog"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  LogRecorder log;
  Decision decision =
      decideAndRun(args, kAllowed, actions_for, [&](std::string_view text) { output += text; });
  EXPECT_EQ(decision, c.decision);
  EXPECT_EQ(ran, c.actions);
  EXPECT_EQ(output, c.output);
  EXPECT_EQ(log.LevelsAndMessages(), c.log);
  // A conflict ends the run before the target is built.
  EXPECT_EQ(all_users,
            c.decision == Decision::kConflict ? std::nullopt : std::optional(c.all_users));
}

const std::string kConflict = "Cannot have both an install an uninstall flag" + kUsage;

INSTANTIATE_TEST_SUITE_P(
    CommandLines, CheckArgsCase,
    testing::Values(
        DefaultInstall("NoArguments", {}),
        Case{"AllowedExtension", {kOrigin, "--parent-window=0"}, Decision::kMessaging, {}, "", {}},
        Case{"AllowedExtensionIgnoresSwitchesBeforeIt",
             {"-install", kOrigin},
             Decision::kMessaging,
             {},
             "",
             {}},
        Case{"OtherExtension",
             {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "1234"},
             Decision::kActed,
             {},
             "",
             {"error: A disallowed extension is trying to use the native host: "
              "abcdefghijklmnopabcdefghijklmnop"}},
        Case{"InnerSlashKept",
             {"chrome-extension://abc/def/"},
             Decision::kActed,
             {},
             "",
             {"error: A disallowed extension is trying to use the native host: abc/def"}},
        DefaultInstall("PrefixAlone", {"chrome-extension://"}),
        DefaultInstall("PrefixAndSlashesOnly", {"chrome-extension:////"}),
        DefaultInstall("CapitalisedPrefix", {"CHROME-EXTENSION://" + kAllowed + "/"}),
        Case{"InstallAndUninstall",
             {"-install", "-uninstall"},
             Decision::kConflict,
             {},
             kConflict,
             {}},
        Case{"ExtensionInstallAndUninstall",
             {"-installExtension", "-uninstallExtension"},
             Decision::kConflict,
             {},
             kConflict,
             {}},
        Case{"ConflictComesBeforeTheExtensionTest",
             {"-install", "-uninstall", kOrigin},
             Decision::kConflict,
             {},
             kConflict,
             {}},
        Case{"InstallWithExtensionUninstall",
             {"-install", "-uninstallExtension"},
             Decision::kActed,
             {"uninstallExtension", "install"},
             "Extension uninstall successful\nClient install successful\n",
             {kNotLaunched, "info: Extension uninstall started", "info: Client install started"}},
        Case{"FixedOrder",
             {"-installExtension", "-deleteCache", "-uninstall"},
             Decision::kActed,
             {"uninstall", "deleteCache", "installExtension"},
             "Client uninstall successful\nDelete cache successful\nExtension install successful\n",
             {kNotLaunched, "info: Client uninstall started", "info: Delete cache started",
              "info: Extensions install started"}},
        Case{"AllUsersAlone", {"-allUsers"}, Decision::kActed, {}, "", {kNotLaunched}, true},
        Case{"InstallFalse", {"-install=false"}, Decision::kActed, {}, "", {kNotLaunched}},
        Case{"TwoHyphensAndAllUsers",
             {"--install", "--allUsers=T"},
             Decision::kActed,
             {"install"},
             kInstalled,
             {kNotLaunched, "info: Client install started"},
             true},
        Case{"AllUsersFalse",
             {"-allUsers=0", "-install=True"},
             Decision::kActed,
             {"install"},
             kInstalled,
             {kNotLaunched, "info: Client install started"},
             false},
        DefaultInstall("UndeclaredSwitch", {"-foo"},
                       "flag provided but not defined: -foo\n" + kUsage),
        DefaultInstall("CapitalisedSwitch", {"-Install"},
                       "flag provided but not defined: -Install\n" + kUsage),
        DefaultInstall("Help", {"-h"}, kUsage),
        DefaultInstall("LongHelp", {"--help", "-uninstall"}, kUsage),
        DefaultInstall("NotABoolean", {"-uninstall=yes"},
                       "invalid boolean value \"yes\" for -uninstall: parse error\n" + kUsage),
        DefaultInstall("ThreeHyphens", {"---uninstall"},
                       "bad flag syntax: ---uninstall\n" + kUsage),
        DefaultInstall("HyphenEquals", {"-=true"}, "bad flag syntax: -=true\n" + kUsage),
        DefaultInstall("PlainWordFirst", {"word", "-uninstall"}),
        DefaultInstall("LoneHyphen", {"-", "-uninstall"}),
        DefaultInstall("EmptyArgument", {"", "-uninstall"}),
        DefaultInstall("AfterDoubleHyphen", {"--", "-uninstall"}),
        Case{"StopsAtTheBadSwitch",
             {"-uninstall", "-foo", "-install"},
             Decision::kActed,
             {"uninstall"},
             "flag provided but not defined: -foo\n" + kUsage + "Client uninstall successful\n",
             {kNotLaunched, "info: Client uninstall started"}},
        Case{"SwitchesBeforeDoubleHyphen",
             {"-uninstall", "--", "-install"},
             Decision::kActed,
             {"uninstall"},
             "Client uninstall successful\n",
             {kNotLaunched, "info: Client uninstall started"}},
        // A failed action gets one line instead of its "successful" line; the rest still run.
        Case{"FailedInstall",
             {"-install", "-installExtension"},
             Decision::kFailed,
             {"install", "installExtension"},
             "Client install failed: cannot install the binary to /x/h, so nothing was "
             "registered\nExtension install successful\n",
             {kNotLaunched, "info: Client install started", "info: Extensions install started"},
             false,
             {{"install", {"cannot install the binary to /x/h, so nothing was registered"}}}},
        Case{"SeveralFailuresInOneLine",
             {"-uninstall", "-uninstallExtension"},
             Decision::kFailed,
             {"uninstall", "uninstallExtension"},
             "Client uninstall failed: cannot remove the manifest /m: Permission denied; Cannot "
             "delete key K: denied\nExtension uninstall failed: Cannot delete key E: line one "
             "line two\n",
             {kNotLaunched, "info: Client uninstall started", "info: Extension uninstall started"},
             false,
             {{"uninstall",
               {"cannot remove the manifest /m: Permission denied", "Cannot delete key K: denied"}},
              {"uninstallExtension", {"Cannot delete key E: line one\r\nline two"}}}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(GetLaunchedFromExtension, TakesTheFirstOriginWithSlashesTrimmed) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"prog"}, ""},
      {{"prog", kOrigin, "--parent-window=0"}, kAllowed},
      {{"chrome-extension://abc/"}, "abc"},  // The program path is looked at too.
      {{"prog", "chrome-extension://abc", "chrome-extension://def/"}, "abc"},
      {{"prog", "chrome-extension:///abc/def//"}, "abc/def"},
      {{"prog", "chrome-extension://"}, ""},
      {{"prog", "chrome-extension://///"}, ""},
      {{"prog", "Chrome-extension://abc/"}, ""},
      {{"prog", "xchrome-extension://abc/"}, ""},
  };
  for (const auto& [args, id] : cases) EXPECT_EQ(getLaunchedFromExtension(args), id) << args.back();
}

}  // namespace
}  // namespace nhinstall
