// The ground the program starts on: libraries planted beside the executable, standard streams
// that its starter closed, the name it was invoked by.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tests/support/loopback.h"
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
  options.argv = {"i686-w64-mingw32-objdump", "-p", exe};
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

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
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
    EXPECT_TRUE(known.count(Lower(name))) << name << " is no KnownDLL";
    EXPECT_FALSE(heavy.count(Lower(name))) << name << " is loaded by every launch";
  }
}

class PlantedLibraries : public LoopbackStorageTest {
 protected:
  TestHome home_;
};

TEST_F(PlantedLibraries, AreNeverLoaded) {
  if (!Host().wine) GTEST_SKIP() << "The Windows loader's search order";
  RecordFault(
      "userenv.dll, winhttp.dll and bcrypt.dll planted beside the executable (a "
      "downloads folder)",
      "a whole launch, watcher and watched copy, loads none of them; the client answers");
  // Beside a copy of the program: libraries that leave a marker when they are loaded. Wine
  // prefers its own copies of system libraries unless told otherwise, as Windows does not.
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string markers = folder.path() + "/markers";
  fs::create_directories(markers);
  const std::string planted = Host().tools_dir + "/planted.dll";
  for (const char* name : {"userenv.dll", "winhttp.dll", "bcrypt.dll"})
    fs::copy_file(planted, folder.path() + "/" + name);
  const std::string program = folder.path() + "/corvadesk-host.exe";
  fs::copy_file(Host().host, program);
  fs::copy_file(Host().tools_dir + "/load_library.exe", folder.path() + "/load_library.exe");
  const EnvChanges planted_env = {
      {"WINEDLLOVERRIDES", "mscoree,mshtml=;userenv,winhttp,bcrypt=n,b"},
      {"CORVADESK_PLANTED_MARKERS", WinePath(markers)}};
  auto marker_names = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(markers))
      names.push_back(entry.path().filename().string());
    return names;
  };

  // A version not yet in the cache: the run checks the digest, downloads, hashes and starts
  // the client, so it needs all three libraries.
  const std::string v = "9.40.0";
  storage_->Publish(v, ReadFile(Host().sample_client));
  HostRun run{BrowserLaunchArgs(), route_->Env()};
  for (const auto& [name, value] : planted_env) run.env[name] = value;
  Subprocess::Options options = HostCommand(home_, run);
  options.argv[1] = program;  // After "wine".
  Subprocess host = Subprocess::Start(options);
  ASSERT_TRUE(host.Write(VersionMessage(v)));
  // The client's answer: the copy got through the download, the hash and the start.
  auto answer = ReadFrame(host);
  host.CloseStdin();
  auto result = host.Wait(seconds(60));
  ASSERT_TRUE(answer.has_value()) << result.err;
  EXPECT_EQ(answer->rfind(R"({"version":")", 0), 0u) << *answer;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(storage_->Count("GET", v), 1);
  EXPECT_EQ(marker_names(), std::vector<std::string>{});

  // The planted library does load into a program that looks beside itself first.
  Subprocess::Options control = options;
  control.argv = {"wine", folder.path() + "/load_library.exe", "userenv.dll"};
  auto loaded = RunCommand(control, "", seconds(60));
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  auto names = marker_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(Lower(names[0]).rfind("userenv.dll-", 0), 0u) << names[0];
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
    options.argv = {"wine", "cmd", "/c", name + " -allUsers -h"};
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
