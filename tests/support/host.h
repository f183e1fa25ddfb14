// The program under test, as the suite starts it: the Linux executable directly, or the
// Windows executable under Wine in the suite's prefix.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"

namespace e2e {

// Set once from the suite's command line.
struct HostConfig {
  std::string host;         // --host: the executable under test.
  bool wine = false;        // --wine: run it (and Windows tools) under Wine.
  std::string wine_prefix;  // --wine-prefix.
  // --wine-arch (default: CORVADESK_WINE_ARCH, else win32): "win32", Debian's wine and a
  // 32-bit build, or "win64", the 64-bit loader in a 64-bit prefix and the x64 build.
  std::string wine_arch = "win32";
  std::string sample_client;  // --sample-client: the sample client binary of the same build.
  std::string tools_dir;      // --tools-dir: Windows helper executables (Wine runs only).
};
HostConfig& Host();

// The Wine loader that starts the suite's Windows programs: Debian's `wine`, or in win64 mode the
// 64-bit loader itself, since the wrapper starts the 32-bit one whenever wine32 is installed.
std::string WineLoader();

// Whether the Windows executable under test is an x64 one (its PE header's machine type).
bool HostIsX64();

// The prefix of the MinGW binutils that read the Windows executable under test, each of which
// reads its own machine's only: "i686-w64-mingw32-" or "x86_64-w64-mingw32-".
std::string MingwTools();

// A fresh home for one test: on Linux a new folder that becomes HOME; under Wine the prefix's
// user profile, whose cache folder is emptied. Removed (or emptied) again at the end.
class TestHome {
 public:
  TestHome();
  ~TestHome();
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  // The home folder, as a path of this (Linux) machine.
  const std::string& path() const { return path_; }
  // The prod cache folder ".corvadesk" inside it.
  std::string CacheFolder() const { return path_ + "/.corvadesk"; }
  std::string LogFile() const { return CacheFolder() + "/logs/bootstrap.log"; }
  // The environment a run of the program needs for this home.
  std::map<std::string, std::optional<std::string>> Environment() const;

 private:
  std::string path_;    // The home folder.
  bool owned_ = false;  // True when the folder is ours to remove.
};

// Options for starting the program: arguments after the program name, extra environment.
struct HostRun {
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;
};

// The Subprocess options that start the program (under Wine when configured).
Subprocess::Options HostCommand(const TestHome& home, const HostRun& run);

// Starts the program and leaves its streams to the test.
Subprocess StartHost(const TestHome& home, const HostRun& run = {});

// Runs the program to its end with the given bytes on standard input.
Subprocess::Result RunHost(const TestHome& home, const HostRun& run, std::string_view input,
                           std::chrono::milliseconds timeout = std::chrono::seconds(120));

// The launch arguments a browser passes for the allowed (prod) extension.
std::vector<std::string> BrowserLaunchArgs();
inline constexpr const char kAllowedExtension[] = "pjhcnaoblgemdkfipbachnolgjedmkfa";

// Frames.
std::string Frame(std::string_view body);
// Splits a byte stream into frame bodies; a cut-short tail is returned in `rest`.
std::vector<std::string> Frames(std::string_view bytes, std::string* rest = nullptr);

// Lines of a text file (empty when it cannot be read).
std::vector<std::string> ReadLines(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);

// A field of /proc/<pid>/status or /proc/<pid>/io ("VmSize", "rchar"), in its own unit; a Wine
// process is a Linux process too. -1 when it cannot be read.
long ProcField(int pid, const std::string& file, const std::string& field);

}  // namespace e2e
