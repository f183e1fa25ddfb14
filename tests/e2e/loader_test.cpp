// The ground the program starts on: libraries planted beside the executable, standard streams
// that its starter closed, the name it was invoked by.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/base/text.h"
#include "tests/support/loopback.h"
#include "tests/support/notify_server.h"
#include "tests/support/robustness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const std::string kUsageBody =
    "  -allUsers\n    \tInstall native client / extension for all users\n"
    "  -deleteCache\n    \tDelete cache files and logs\n"
    "  -install\n    \tForce install of native client\n"
    "  -installExtension\n    \tInstall extension using alternate distribution method\n"
    "  -uninstall\n    \tUninstall native client\n"
    "  -uninstallExtension\n    \tUninstall extension using alternate distribution method\n";

// A folder of the test's own under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvadesk-loader-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The names of the libraries an executable imports, from the MinGW binutils' dump of it.
std::vector<std::string> ImportedLibraries(const std::string& exe) {
  Subprocess::Options options;
  options.argv = {MingwTools() + "objdump", "-p", exe};
  auto dump = RunCommand(options, "", seconds(60));
  EXPECT_EQ(dump.status, 0) << dump.err;
  std::vector<std::string> names;
  std::istringstream lines(dump.out);
  const std::string key = "DLL Name: ";
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(key);
    if (at != std::string::npos) names.push_back(line.substr(at + key.size()));
  }
  return names;
}

TEST(Loader, TheExecutableImportsOnlyKnownDlls) {
  if (!Host().wine) GTEST_SKIP() << "Windows executables only";
  RecordFault("a library planted beside the executable, before main runs",
              "the executable's import table names KnownDLLs only: the loader never looks "
              "beside the executable for them");
  // The system's KnownDLLs that a program like this one may need; each is always loaded from
  // the system folder.
  const std::set<std::string> known = {"kernel32.dll", "advapi32.dll", "msvcrt.dll",
                                       "ws2_32.dll",   "user32.dll",   "gdi32.dll",
                                       "ole32.dll",    "shell32.dll",  "rpcrt4.dll"};
  // Of those, the ones that pull half the desktop into a process stay out of every launch.
  const std::set<std::string> heavy = {"user32.dll", "gdi32.dll", "ole32.dll", "shell32.dll"};
  auto names = ImportedLibraries(Host().host);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_TRUE(known.count(platform::text::AsciiLowered(name))) << name << " is no KnownDLL";
    EXPECT_FALSE(heavy.count(platform::text::AsciiLowered(name)))
        << name << " is loaded by every launch";
  }
}

// Every library that a run of the Windows program loads once its own code runs, as Wine 8 loads
// them (WINEDEBUG=+loaddll over -h, the installer switches, -deleteCache, a launch with an
// update, an error report and a crash report through the watcher): the delay-loaded ones, what
// they import, and what they load by name while they work. What the process loads before main
// (kernel32, kernelbase, msvcrt, ucrtbase, advapi32, sechost, ws2_32) is left out: the system
// loader resolves the executable's imports before any code of ours runs, and on Windows those
// are KnownDLLs, which Wine's search does not model.
const std::vector<std::string> kRunTimeLibraries = {
    "userenv",  "bcrypt",  "winhttp",  "jsproxy",  "oleaut32", "crypt32",  "cryptnet",
    "rsaenh",   "secur32", "schannel", "kerberos", "msv1_0",   "netapi32", "dnsapi",
    "iphlpapi", "nsi",     "shell32",  "shcore",   "shlwapi",  "ole32",    "combase",
    "rpcrt4",   "user32",  "gdi32",    "win32u",   "imm32",    "version",  "zlib1"};

std::string Joined(const std::vector<std::string>& names, const std::string& separator) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : separator) + name;
  return text;
}

// A downloads folder: copies of the program and of its reporting build, with a library that
// leaves a marker when it loads planted beside them under the name of every library a run can
// load, and the overrides that make Wine prefer a DLL beside the executable to its own, as
// Windows does for any library that is no KnownDLL.
class PlantedFolder {
 public:
  PlantedFolder() {
    if (folder_.path().empty()) return;
    fs::create_directories(markers());
    const std::string planted = Host().tools_dir + "/planted.dll";
    for (const std::string& name : kRunTimeLibraries)
      fs::copy_file(planted, folder_.path() + "/" + name + ".dll");
    const fs::path host(Host().host);
    fs::copy_file(host, Program());
    fs::copy_file(host.parent_path() / "corvadesk-host-reporting.exe", ReportingProgram());
    fs::copy_file(Host().tools_dir + "/load_library.exe", folder_.path() + "/load_library.exe");
  }
  bool ok() const { return !folder_.path().empty(); }
  std::string Program() const { return folder_.path() + "/corvadesk-host.exe"; }
  std::string ReportingProgram() const { return folder_.path() + "/corvadesk-host-reporting.exe"; }
  std::string LoadLibraryTool() const { return folder_.path() + "/load_library.exe"; }
  // The variables of a run in this folder.
  EnvChanges Env() const {
    return {{"WINEDLLOVERRIDES", "mscoree,mshtml=;" + Joined(kRunTimeLibraries, ",") + "=n,b"},
            {"CORVADESK_PLANTED_MARKERS", WinePath(markers())}};
  }
  // The libraries that loaded from here, with the processes they loaded into, sorted.
  std::vector<std::string> Loaded() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(markers()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void Forget() const {
    for (const auto& entry : fs::directory_iterator(markers())) fs::remove(entry.path());
  }

 private:
  std::string markers() const { return folder_.path() + "/markers"; }
  TempFolder folder_;
};

// The command that starts `program` (a copy in a planted folder) as the suite starts the
// program under test, with the folder's variables.
Subprocess::Options PlantedCommand(const TestHome& home, HostRun run, const PlantedFolder& folder,
                                   const std::string& program) {
  for (const auto& [name, value] : folder.Env()) run.env[name] = value;
  Subprocess::Options options = HostCommand(home, run);
  options.argv[1] = program;  // After the Wine loader.
  return options;
}

class PlantedLibraries : public LoopbackStorageTest {
 protected:
  TestHome home_;
};

TEST_F(PlantedLibraries, LoadNoneIntoALaunchWithAnUpdate) {
  if (!Host().wine) GTEST_SKIP() << "The Windows loader's search order";
  RecordFault(
      "every library a launch can load at run time planted beside the executable (a "
      "downloads folder)",
      "a whole launch with an update, watcher and watched copy, loads none of them; the "
      "client answers");
  PlantedFolder folder;
  ASSERT_TRUE(folder.ok());
  // A version not yet in the cache: the run checks the digest, downloads over TLS, hashes and
  // starts the client.
  const std::string v = "9.40.0";
  storage_->Publish(v, ReadFile(Host().sample_client));
  // One launch: the client's answer, or nothing, and how the run ended.
  auto launch = [&](const Subprocess::Options& command) {
    Subprocess host = Subprocess::Start(command);
    EXPECT_TRUE(host.Write(VersionMessage(v)));
    auto answer = ReadFrame(host);
    host.CloseStdin();
    return std::make_pair(answer, host.Wait(seconds(60)));
  };
  const Subprocess::Options options =
      PlantedCommand(home_, {BrowserLaunchArgs(), route_->Env()}, folder, folder.Program());
  auto [answer, result] = launch(options);
  // The client's answer: the copy got through the download, the hash and the start.
  EXPECT_TRUE(answer.has_value()) << result.err;
  if (answer) EXPECT_EQ(answer->rfind(R"({"version":")", 0), 0u) << *answer;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(folder.Loaded(), std::vector<std::string>{});
  EXPECT_EQ(storage_->Count("GET", v), 1);

  // One name at a time as well, in launches of the cached version (a digest check over TLS):
  // with all of them preferred, the first that loads can stop the run before the others are
  // asked for.
  for (const std::string& name : kRunTimeLibraries) {
    folder.Forget();
    Subprocess::Options one = options;
    one.env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;" + name + "=n,b";
    auto [one_answer, one_result] = launch(one);
    EXPECT_EQ(folder.Loaded(), std::vector<std::string>{}) << name;
    // What this test shows is that nothing planted loads. A launch that failed without loading
    // anything (a request that a machine loaded by other suites let time out) gets one more go,
    // which must then succeed.
    if (one_result.status != 0) {
      std::tie(one_answer, one_result) = launch(one);
      EXPECT_EQ(folder.Loaded(), std::vector<std::string>{}) << name;
    }
    EXPECT_TRUE(one_answer.has_value()) << name << ": " << one_result.err;
    EXPECT_EQ(one_result.status, 0) << name << ": " << one_result.err;
  }
  EXPECT_EQ(storage_->Count("GET", v), 1);

  // Each planted library does load into a program that looks beside itself first.
  for (const std::string& name : kRunTimeLibraries) {
    folder.Forget();
    Subprocess::Options control = PlantedCommand(home_, {}, folder, folder.LoadLibraryTool());
    control.argv.resize(2);
    control.argv.push_back(name + ".dll");
    RunCommand(control, "", seconds(60));
    auto names = folder.Loaded();
    ASSERT_EQ(names.size(), 1u) << name << ": " << Joined(names, " ");
    EXPECT_EQ(platform::text::AsciiLowered(names[0]).rfind(name + ".dll-", 0), 0u) << names[0];
  }
}

TEST(PlantedLibrariesLocal, LoadNoneIntoAnyRunWithoutNetwork) {
  if (!Host().wine) GTEST_SKIP() << "The Windows loader's search order";
  RecordFault(
      "every library a run can load at run time planted beside the executable, for -h, the "
      "installer switches and -deleteCache",
      "none of them loads, and each run ends as it does without them");
  PlantedFolder folder;
  ASSERT_TRUE(folder.ok());
  TestHome home;
  // Installs last undone, so that the prefix keeps no registration of the removed folder.
  const std::vector<std::vector<std::string>> runs = {{"-h"},
                                                      {"-install"},
                                                      {"-installExtension"},
                                                      {"-deleteCache"},
                                                      {"-uninstall"},
                                                      {"-install", "-allUsers"},
                                                      {"-uninstall", "-allUsers"}};
  for (const auto& args : runs) {
    const std::string what = Joined(args, " ");
    folder.Forget();
    auto planted =
        RunCommand(PlantedCommand(home, {args}, folder, folder.Program()), "", seconds(120));
    ASSERT_FALSE(planted.timed_out) << what;
    EXPECT_EQ(folder.Loaded(), std::vector<std::string>{}) << what;
    // The same run of the same copy without the overrides, that is with Wine's own libraries.
    Subprocess::Options plain = PlantedCommand(home, {args}, folder, folder.Program());
    plain.env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    auto control = RunCommand(plain, "", seconds(120));
    ASSERT_FALSE(control.timed_out) << what;
    EXPECT_EQ(planted.status, control.status) << what << ": " << planted.err;
  }
  // One name at a time as well: with all of them preferred, the first that loads can stop the
  // run before the others are asked for.
  for (const std::string& name : kRunTimeLibraries) {
    folder.Forget();
    Subprocess::Options one = PlantedCommand(home, {{"-h"}}, folder, folder.Program());
    one.env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;" + name + "=n,b";
    auto result = RunCommand(one, "", seconds(120));
    ASSERT_FALSE(result.timed_out) << name;
    EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    EXPECT_EQ(folder.Loaded(), std::vector<std::string>{}) << name;
  }
}

TEST(PlantedLibrariesReports, LoadNoneIntoAnErrorReportOrACrashReport) {
  if (!Host().wine) GTEST_SKIP() << "The Windows loader's search order";
  RecordFault(
      "every library a run can load at run time planted beside the reporting build, for an "
      "error report and a crash report through the watcher",
      "none of them loads, and each report arrives");
  PlantedFolder folder;
  ASSERT_TRUE(folder.ok());
  FakeNotify notify;
  ConnectProxy proxy{notify.port()};
  ProxyRoute route{proxy};
  TestHome home;
  struct Case {
    const char* what;
    EnvChanges env;
  };
  const Case cases[] = {{"an error report", {}},
                        {"a crash report", {{"CORVADESK_TEST_CRASH", "fault"}}}};
  size_t reports = 0;
  for (const Case& c : cases) {
    folder.Forget();
    HostRun run{BrowserLaunchArgs(), route.Env()};
    for (const auto& [name, value] : c.env) run.env[name] = value;
    // A version command without a version: a failure exit, reported.
    auto result = RunCommand(PlantedCommand(home, run, folder, folder.ReportingProgram()),
                             Frame(R"({"command":"version"})"), seconds(120));
    ASSERT_FALSE(result.timed_out) << c.what;
    EXPECT_NE(result.status, 0) << c.what;
    EXPECT_EQ(notify.Reports().size(), ++reports) << c.what << ": " << result.err;
    EXPECT_EQ(folder.Loaded(), std::vector<std::string>{}) << c.what;
  }
}

class StandardStreams : public LoopbackStorageTest {
 protected:
  TestHome home_;
};

TEST_F(StandardStreams, ClosedOnesNeverBecomeTheLog) {
  RecordFault("the program started with standard input, output or error closed",
              "the run ends as with the null device there; the log holds log lines only, no "
              "frame and no diagnostic");
  struct Case {
    std::string redirect;  // For the shell that starts the program.
    std::string input;
    int status;
    std::vector<std::string> frames;  // On standard output, when it is open.
  };
  const std::string version_without_expected = Frame(R"({"command":"version"})");
  const Case cases[] = {
      {">&-", version_without_expected, 3, {}},
      {"<&-", "", 1, {FinalMessage("CannotReadInitialVersionCommand")}},
      {"<&- >&-", "", 1, {}},
      {"2>&-", version_without_expected, 3, {FinalMessage("EmptyExpectedVersion")}},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(home_.LogFile(), ec);
    Subprocess::Options options = HostCommand(home_, {BrowserLaunchArgs(), route_->Env()});
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" " + c.redirect};
    argv.insert(argv.end(), options.argv.begin(), options.argv.end());
    options.argv = argv;
    auto result = RunCommand(options, c.input, seconds(120));
    ASSERT_FALSE(result.timed_out) << c.redirect;
    EXPECT_EQ(result.status, c.status) << c.redirect << ": " << result.err;
    EXPECT_EQ(Frames(result.out), c.frames) << c.redirect;
    auto lines = ReadLines(home_.LogFile());
    EXPECT_FALSE(lines.empty()) << c.redirect;
    for (const std::string& line : lines)
      EXPECT_EQ(line.rfind("time=\"", 0), 0u) << c.redirect << ": " << line;
    EXPECT_EQ(ReadFile(home_.LogFile()).find("bootstrapError"), std::string::npos) << c.redirect;
  }
}

TEST(Usage, NamesTheProgramAsItWasInvoked) {
  RecordFault("the program invoked by a relative name at a prompt, with -h",
              "the usage text names the program exactly as it was invoked, not the path of "
              "the executable");
  TestHome home;
  const fs::path host(Host().host);
  const std::string name = (Host().wine ? ".\\" : "./") + host.filename().string();
  Subprocess::Options options = HostCommand(home, {{"-allUsers", "-h"}});
  // Under Wine a Windows prompt starts it, since wine itself passes the full path.
  if (Host().wine)
    options.argv = {WineLoader(), "cmd", "/c", name + " -allUsers -h"};
  else
    options.argv = {name, "-allUsers", "-h"};
  options.cwd = host.parent_path().string();
  auto result = RunCommand(options, "", seconds(60));
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "Usage of " + name + ":\n" + kUsageBody);
}

}  // namespace
}  // namespace e2e
