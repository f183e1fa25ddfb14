// A browser launch whose client binary is already cached, as shipped (the crash watch on: a
// watcher and its copy), against a floor made of the same steps done by the minimal programs
// of bench/floor, each in a fresh process:
//   - process starts: an empty program that starts itself once more and waits for it, as the
//     watcher starts its copy (its whole run, from the benchmark);
//   - the update check: one HEAD through the same CONNECT proxy with the same HTTP library,
//     its library loaded in the timed part (timed inside the program);
//   - the hash of the cached binary with the same crypto library, loaded in the timed part too
//     (timed inside);
//   - the client binary's start up to its first reply (timed inside), on Windows in the three
//     ways a program can be started: with a hidden console of its own, sharing its parent's,
//     and without any.
// The floor programs are bare (bench/CMakeLists.txt), which is checked before the rounds: their
// imports are all among the program's. The program hashes the cached binary while the HEAD is
// in flight, so the floor takes the longer of the two in each round, not their sum; of the ways
// to start the client it takes the cheapest. The floor is the median process starts, plus the
// median of that longer step, plus the cheaper start's median. Rounds interleave the launch and the
// floor.
//
// With BASE_BUILD naming another tree's build folder (its "build/", holding linux/ and
// windows-release/ or windows/), that build's launch is measured in the same rounds, against
// the same floor and with its own cache folder, so that two builds are compared on the same
// machine at the same time.
// Both for the Linux build and for the Windows build under Wine: the release build
// (build/windows-release) when there is one, else build/windows; the floor programs of the
// Windows build come from build/windows/bench. With CORVADESK_WINE_ARCH=win64, on a machine that
// runs no 32-bit code, the x64 build (build/windows64, its floors in build/windows64/bench) in a
// 64-bit prefix instead, and BASE_BUILD's windows64/ beside it. Also shows the peak resident memory
// (VmHWM) of the watcher and of the copy in each launch, once the first reply has arrived, beside
// that of the floor's HEAD program (what one request with the HTTP library costs a process).
//
// The endpoint is the suite's fake storage server on loopback, reached under its real host name
// through the suite's CONNECT proxy and trusting the suite's CA, as the end-to-end suite does.
//
// Environment: CORVADESK_ROOT (the source tree; default "."), CORVADESK_BUILD_TAG (build folders
// build/<tag>-linux and so on, as scripts/test uses them), SKIP_WINDOWS=1 to skip the Wine runs
// (SKIP_LINUX=1 the native ones),
// WINEPREFIX (default: a prefix of this run, removed at its end), ROUNDS (default 20), BASE_BUILD
// (above), CLIENTS (sample or small: the launch with that client binary only; else with both, the
// sample client of several megabytes and the small one of bench/tools, about 16 KB and on Windows
// built for the GUI subsystem).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common.h"
#include "platform/base/text.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/host.h"
#include "tests/support/network.h"
#include "tests/support/storage_server.h"
#include "tests/support/subprocess.h"
#include "tests/support/test_ca.h"

extern char** environ;

namespace {

using bench::Clock;
using bench::Env;
using bench::kVersion;
using bench::kVersionMessage;
using bench::kVersionResponse;
using bench::Median;
using bench::MsSince;
using bench::Quantile;

namespace fs = std::filesystem;
using std::chrono::seconds;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_launch: %s\n", what.c_str());
  std::exit(1);
}

// What one build needs: the program, the sample client it relays to, the floor programs.
struct Build {
  std::string label;
  std::string host;
  std::string base_host;             // The other build's program (BASE_BUILD), or empty.
  std::vector<std::string> clients;  // The client binaries to measure a launch with, in turn.
  std::string floor_dir;             // Holds floor-empty, floor-head, ... (with .exe under Wine).
  std::string tools_dir;             // Wine only: trust_ca.exe.
  std::string loader;                // Wine only: the command that runs a Windows program.
  bool wine = false;
};

// Peak resident memory of the processes of one launch, in KiB.
struct Peaks {
  long watcher = 0;
  long copy = 0;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long StatusField(const std::string& status, const std::string& field) {
  auto at = status.find("\n" + field + ":");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + field.size() + 2);
}

// The launch's processes are found by a variable of this run in their environment (a copy
// started under Wine is not a child of its watcher in the Linux sense) and by their program
// (its name under Wine, which names a process after its .exe; its file on Linux, where a copy
// started as /proc/self/exe is named "exe"), and told apart by pid.
Peaks LaunchPeaks(int watcher_pid, const std::string& marker, const std::string& host) {
  Peaks peaks;
  std::error_code ec;
  const fs::path program = fs::canonical(host, ec);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const bool ours = ReadText(entry.path() / "comm").rfind("corvadesk-host", 0) == 0 ||
                      fs::read_symlink(entry.path() / "exe", ec) == program;
    if (!ours) continue;
    if (ReadText(entry.path() / "environ").find(marker) == std::string::npos) continue;
    const long kib = StatusField(ReadText(entry.path() / "status"), "VmHWM");
    if (std::atoi(name.c_str()) == watcher_pid)
      peaks.watcher = kib;
    else
      peaks.copy = std::max(peaks.copy, kib);
  }
  return peaks;
}

// The whole run of a command with nothing on its streams, waited for with a blocking wait (the
// suite's Subprocess polls for the end, which would add up to its polling interval); killed
// after three minutes.
double RunWhole(const std::vector<std::string>& argv, const e2e::EnvChanges& changes,
                bool any_status = false) {
  std::map<std::string, std::string> env;
  for (char** p = environ; *p != nullptr; ++p) {
    std::string entry = *p;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> env_strings, args = argv;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> raw_env, raw_args;
  for (auto& e : env_strings) raw_env.push_back(e.data());
  raw_env.push_back(nullptr);
  for (auto& a : args) raw_args.push_back(a.data());
  raw_args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A time limit, kept by a thread started before the clock runs.
  std::mutex mutex;
  std::condition_variable changed;
  pid_t pid = 0;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, seconds(180), [&] { return done; }) && pid > 0) kill(pid, SIGKILL);
  });
  auto start = Clock::now();
  pid_t spawned = 0;
  const int rc =
      posix_spawnp(&spawned, raw_args[0], &actions, nullptr, raw_args.data(), raw_env.data());
  {
    std::lock_guard lock(mutex);
    pid = spawned;
  }
  int status = 0;
  if (rc == 0) waitpid(spawned, &status, 0);
  const double ms = MsSince(start);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_one();
  watchdog.join();
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Die("cannot start " + argv[0]);
  if (!any_status && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) Die(argv[0] + " failed");
  return ms;
}

void Send(e2e::Subprocess& peer, std::string_view body) {
  if (!peer.Write(e2e::Frame(body))) Die("the program stopped reading");
}

std::string Receive(e2e::Subprocess& peer) {
  std::string header = peer.ReadStdout(4, seconds(60));
  if (header.size() != 4) Die("no answer from the program");
  size_t n = 0;
  for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(header[i]);
  std::string body = peer.ReadStdout(n, seconds(60));
  if (body.size() != n) Die("the answer was cut short");
  return body;
}

// One floor program's run; returns the milliseconds it printed first, and the rest of its line.
double RunFloor(const Build& build, const e2e::TestHome& home, const std::string& name,
                std::vector<std::string> args, std::string* rest = nullptr,
                const e2e::EnvChanges& extra = {}) {
  e2e::Subprocess::Options options;
  if (build.wine) options.argv.push_back(build.loader);
  options.argv.push_back(build.floor_dir + "/floor-" + name + (build.wine ? ".exe" : ""));
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = home.Environment();
  for (const auto& [key, value] : extra) options.env[key] = value;
  auto result = e2e::RunCommand(options, "", seconds(60));
  if (result.status != 0) {
    Die("floor-" + name + " failed (status " + std::to_string(result.status) + "): " + result.err);
  }
  std::istringstream line(result.out);
  double ms = 0;
  line >> ms;
  if (rest != nullptr) {
    std::getline(line >> std::ws, *rest);
    while (!rest->empty() && (rest->back() == '\r' || rest->back() == '\n')) rest->pop_back();
  }
  return ms;
}

// The first bytes of a file, up to `size`: only those are read, so that this process stays
// small (a child that posix_spawn starts from it carries this process's peak memory into its
// own figure, which the floor's HEAD reports).
std::string ReadStart(const std::string& path, size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// The machine type of a Windows executable (its PE header's), or 0 when it is none.
unsigned PeMachine(const std::string& file) {
  const std::string bytes = ReadStart(file, 4096);
  if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) return 0;
  auto at = [&](size_t i, int n) {
    unsigned value = 0;
    for (int k = n - 1; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes[i + k]);
    return value;
  };
  const size_t header = at(0x3c, 4);
  if (header + 6 > bytes.size() || bytes.compare(header, 4, std::string("PE\0\0", 4)) != 0)
    return 0;
  return at(header + 4, 2);
}

// The subsystem of a Windows executable (2: GUI, 3: console), or 0 when it is none. The field
// lies at the same place in the optional header of 32-bit and 64-bit executables.
unsigned PeSubsystem(const std::string& file) {
  if (PeMachine(file) == 0) return 0;
  const std::string bytes = ReadStart(file, 4096);
  auto at = [&](size_t i, int n) {
    unsigned value = 0;
    for (int k = n - 1; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes[i + k]);
    return value;
  };
  const size_t subsystem = at(0x3c, 4) + 24 + 68;
  return subsystem + 2 <= bytes.size() ? at(subsystem, 2) : 0;
}

// What an executable imports: the libraries it needs loaded before its first line (ELF NEEDED
// entries; the DLLs of a Windows executable's import table) as "LIBRARY", and for a Windows
// executable each function of that table as "LIBRARY:function", names in upper case. Read by
// the objdump of the executable's own machine type.
std::set<std::string> Imports(const std::string& file) {
  std::string objdump = "objdump";
  const unsigned machine = PeMachine(file);
  if (machine == 0x14c) objdump = "i686-w64-mingw32-objdump";
  if (machine == 0x8664) objdump = "x86_64-w64-mingw32-objdump";
  if (machine != 0 && objdump == "objdump")
    Die(file + ": a Windows executable of no known machine");
  e2e::Subprocess::Options options;
  options.argv = {objdump, "-p", file};
  auto result = e2e::RunCommand(options, "", seconds(60));
  if (result.status != 0) Die(objdump + " -p " + file + " failed: " + result.err);
  auto upper = [](std::string_view text) { return platform::text::AsciiUppered(text); };
  std::set<std::string> imports;
  std::istringstream lines(result.out);
  std::string line, library;
  bool in_imports = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, second, third;
    words >> first >> second >> third;
    if (machine == 0) {
      if (first == "NEEDED") imports.insert(upper(second));
      continue;
    }
    if (line.rfind("The Import Tables", 0) == 0) in_imports = true;
    if (line.rfind("The Export Tables", 0) == 0 || line.rfind("PE File Base Relocations", 0) == 0)
      in_imports = false;
    if (!in_imports) continue;
    if (first == "DLL" && second == "Name:") {
      library = upper(third);
      imports.insert(library);
    } else if (!library.empty() && !third.empty() && line[0] == '\t' &&
               first.find_first_not_of("0123456789abcdef") == std::string::npos &&
               second.find_first_not_of("0123456789") == std::string::npos) {
      imports.insert(library + ":" + upper(third));
    }
  }
  if (imports.empty()) Die(objdump + " -p " + file + ": no imports found");
  return imports;
}

// A floor may stand for a step only when its process pays for nothing before its main that the
// program's does not: every library it needs at its start is one the program needs too, and
// on Windows every function of its import table is one of the program's (MinGW's own stack
// guard, for one, would bring CryptAcquireContextA and CryptGenRandom, which the program's
// guard does not call). Only the floors' own calls in main, their step's and their report's,
// which run after the start they measure, may be others. Stops the benchmark when a floor
// imports more.
void CheckFloorImports(const Build& build, const std::vector<std::string>& names) {
  static const std::set<std::string> own_calls = {
      // floor-client: its command line, its pipes, its start.
      "KERNEL32.DLL:CREATEFILEA", "KERNEL32.DLL:CREATEPROCESSA",
      "KERNEL32.DLL:SETHANDLEINFORMATION", "MSVCRT.DLL:GETENV",
      // floor-hash: the file it hashes.
      "KERNEL32.DLL:CREATEFILEA",
      // floor-head: its peak memory, after the answer.
      "KERNEL32.DLL:K32GETPROCESSMEMORYINFO",
      // printf's stream lock, for the line each floor prints at its end.
      "MSVCRT.DLL:_LOCK", "MSVCRT.DLL:_UNLOCK"};
  const std::set<std::string> program = Imports(build.host);
  for (const std::string& name : names) {
    const std::string file = build.floor_dir + "/floor-" + name + (build.wine ? ".exe" : "");
    std::string extra;
    for (const std::string& import : Imports(file)) {
      if (!program.contains(import) && !own_calls.contains(import)) extra += " " + import;
    }
    if (!extra.empty()) {
      Die("floor-" + name + " imports what " + build.host + " does not, so its start is not " +
          "the program's:" + extra);
    }
  }
}

void Measure(const Build& build, const std::string& client_binary, int rounds) {
  e2e::Host().host = build.host;
  e2e::Host().sample_client = client_binary;
  e2e::Host().wine = build.wine;
  e2e::Host().tools_dir = build.tools_dir;
  e2e::TestHome home;
  e2e::FakeStorage storage;
  storage.PublishFile(kVersion, client_binary);
  e2e::ConnectProxy proxy(storage.port());
  e2e::ProxyRoute route(proxy);
  const std::string marker = "CORVADESK_BENCH_LAUNCH=" + std::to_string(getpid());
  e2e::EnvChanges env = route.Env();
  env["CORVADESK_BENCH_LAUNCH"] = std::to_string(getpid());

  e2e::TestHome base_home;
  const bool with_base = !build.base_host.empty();

  // The shipped launch: from the start of the program to the client binary's first reply.
  auto launch_of = [&](const std::string& program, const e2e::TestHome& in, Peaks* peaks) {
    e2e::Host().host = program;
    auto start = Clock::now();
    e2e::Subprocess host = e2e::StartHost(in, {e2e::BrowserLaunchArgs(), env});
    Send(host, kVersionMessage);
    if (Receive(host) != kVersionResponse) Die("unexpected first reply through " + program);
    double ms = MsSince(start);
    if (peaks != nullptr) *peaks = LaunchPeaks(host.pid(), marker, program);
    host.CloseStdin();
    host.Wait(seconds(60));
    e2e::Host().host = build.host;
    return ms;
  };
  auto launch = [&](Peaks* peaks) { return launch_of(build.host, home, peaks); };
  auto base_launch = [&](Peaks* peaks) { return launch_of(build.base_host, base_home, peaks); };
  launch(nullptr);  // Downloads the client binary into the cache.
  if (with_base) base_launch(nullptr);
  std::string binary;
  for (const auto& entry : fs::recursive_directory_iterator(home.CacheFolder() + "/binary")) {
    if (entry.is_regular_file()) binary = entry.path().string();
  }
  if (binary.empty()) Die("no cached client binary after the first launch");
  const std::string binary_arg = build.wine ? e2e::WinePath(binary) : binary;

  // The floor's HEAD: the same URL as the program's, through the same proxy.
  const std::string url = e2e::FakeStorage::RealUrl(kVersion);
  std::vector<std::string> head_args;
  if (build.wine) {
    const std::string rest = url.substr(url.find("://") + 3);
    const std::string host_port = rest.substr(0, rest.find('/'));
    const auto colon = host_port.find(':');
    head_args = {host_port.substr(0, colon),
                 colon == std::string::npos ? "443" : host_port.substr(colon + 1),
                 rest.substr(rest.find('/')), proxy.Address()};
  } else {
    head_args = {url, proxy.Url(), e2e::SuiteCa().pem_file()};
  }
  std::vector<std::string> empty_argv;
  if (build.wine) empty_argv.push_back(build.loader);
  empty_argv.push_back(build.floor_dir + "/floor-empty" + (build.wine ? ".exe" : ""));
  empty_argv.push_back("twice");
  std::vector<std::string> client_args = {binary_arg};
  for (const auto& arg : e2e::BrowserLaunchArgs()) client_args.push_back(arg);

  // The ways the floor starts the client: on Windows with a hidden console of its own (what
  // CREATE_NO_WINDOW gives), sharing the console of its parent, and without any
  // (DETACHED_PROCESS); POSIX has one way.
  std::vector<std::string> start_modes = {"hidden"};
  if (build.wine) start_modes.insert(start_modes.end(), {"shared", "detached"});

  std::vector<double> shipped, base_shipped, starts, head, library, hash, overlapped;
  // Each round's own floor (with the cheapest start of the client, and with its hidden console),
  // for the ratios of each round: the machine's speed drifts by more than 5% over a run under
  // Wine, and a round's launch and floor are measured within seconds of each other.
  std::vector<double> round_ratio, base_round_ratio, console_ratio, base_console_ratio, paired;
  std::vector<std::vector<double>> client(start_modes.size());
  std::vector<double> watcher_mib, copy_mib, head_mib, base_watcher_mib, base_copy_mib;
  for (int round = -2; round < rounds; ++round) {  // Two rounds of warm-up first.
    Peaks peaks, base_peaks;
    double launch_ms = 0, base_ms = 0;
    // The two builds take turns going first, and the floor stands between them.
    if (round % 2 == 0) {
      launch_ms = launch(&peaks);
      if (with_base) base_ms = base_launch(&base_peaks);
    }

    const double starts_ms = RunWhole(empty_argv, home.Environment());
    std::string status;
    const double head_ms = RunFloor(build, home, "head", head_args, &status);
    if (status.rfind("200 ", 0) != 0) Die("the floor's HEAD answered " + status);
    double load_ms = 0;
    long head_kib = 0;
    std::istringstream(status.substr(4)) >> load_ms >> head_kib;
    std::string digest;
    const double hash_ms = RunFloor(build, home, "hash", {binary_arg}, &digest);
    if (digest.size() != 64) Die("floor-hash printed no digest");
    std::vector<double> client_ms(start_modes.size());
    for (size_t mode = 0; mode < start_modes.size(); ++mode) {
      std::string reply;
      client_ms[mode] =
          RunFloor(build, home, "client", client_args, &reply,
                   {{"FLOOR_MESSAGE", kVersionMessage}, {"FLOOR_START", start_modes[mode]}});
      if (reply != kVersionResponse) Die("floor-client saw the reply " + reply);
    }

    if (round % 2 != 0) {
      if (with_base) base_ms = base_launch(&base_peaks);
      launch_ms = launch(&peaks);
    }
    if (round < 0) continue;
    shipped.push_back(launch_ms);
    base_shipped.push_back(base_ms);
    starts.push_back(starts_ms);
    head.push_back(head_ms);
    library.push_back(load_ms);
    hash.push_back(hash_ms);
    overlapped.push_back(std::max(head_ms, hash_ms));
    for (size_t mode = 0; mode < start_modes.size(); ++mode)
      client[mode].push_back(client_ms[mode]);
    const double round_steps = starts_ms + std::max(head_ms, hash_ms);
    const double round_floor = round_steps + *std::min_element(client_ms.begin(), client_ms.end());
    const double round_console_floor = round_steps + client_ms[0];
    round_ratio.push_back(launch_ms / round_floor);
    console_ratio.push_back(launch_ms / round_console_floor);
    if (with_base) {
      base_round_ratio.push_back(base_ms / round_floor);
      base_console_ratio.push_back(base_ms / round_console_floor);
      paired.push_back(launch_ms - base_ms);
    }
    watcher_mib.push_back(peaks.watcher / 1024.0);
    copy_mib.push_back(peaks.copy / 1024.0);
    head_mib.push_back(head_kib / 1024.0);
    base_watcher_mib.push_back(base_peaks.watcher / 1024.0);
    base_copy_mib.push_back(base_peaks.copy / 1024.0);
  }

  double cheaper_start = Median(client[0]);
  for (const auto& mode : client) cheaper_start = std::min(cheaper_start, Median(mode));
  const double floor = Median(starts) + Median(overlapped) + cheaper_start;
  const double goal = build.wine ? 1.05 : 1.3;
  std::printf("%s: %s, cached binary of %ju bytes, median of %d interleaved rounds (ms)\n",
              build.label.c_str(), build.host.c_str(),
              static_cast<std::uintmax_t>(fs::file_size(binary)), rounds);
  std::printf("  launch as shipped (watched), start to first reply  %8.2f\n", Median(shipped));
  if (with_base) {
    std::printf("  launch of the base build, the same way             %8.2f\n",
                Median(base_shipped));
    std::printf("    (%s)\n", build.base_host.c_str());
  }
  std::printf("  floor                                              %8.2f\n", floor);
  std::printf("    an empty program started twice                   %8.2f\n", Median(starts));
  std::printf("    the longer of the HEAD and the hash, each round  %8.2f\n", Median(overlapped));
  std::printf("      HEAD through the proxy, fresh process          %8.2f\n", Median(head));
  std::printf("        of which loading the HTTP library            %8.2f\n", Median(library));
  std::printf("      SHA-256 of the cached binary                   %8.2f\n", Median(hash));
  for (size_t mode = 0; mode < start_modes.size(); ++mode) {
    if (start_modes.size() == 1) {
      std::printf("    client start to its first reply                  %8.2f\n",
                  Median(client[mode]));
    } else {
      std::printf("    client start to its first reply (%-8s console) %6.2f\n",
                  start_modes[mode].c_str(), Median(client[mode]));
    }
  }
  // A ratio with the spread of the rounds' own: their median, and in brackets their quartiles.
  auto spread = [](const std::vector<double>& values) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", Median(values), Quantile(values, 0.25),
                  Quantile(values, 0.75));
    return std::string(text);
  };
  std::printf("  ratio launch/floor                                 %8.2f   (goal: at most %.2f)\n",
              Median(shipped) / floor, goal);
  std::printf("    the rounds' own, median (quartiles)              %s\n",
              spread(round_ratio).c_str());
  if (with_base) {
    std::printf("  ratio base launch/floor                            %8.2f\n",
                Median(base_shipped) / floor);
    std::printf("    the rounds' own, median (quartiles)              %s\n",
                spread(base_round_ratio).c_str());
  }
  // A console program keeps a console of its own where the program has none to share (the
  // consoles of the programs it starts would otherwise open windows), which the cheapest start
  // does not give it: the floor with the start that the client needs, beside.
  if (build.wine && PeSubsystem(client_binary) == 3) {
    const double needed = floor - cheaper_start + Median(client[0]);
    std::printf("  floor with the client's start as a console program %8.2f\n", needed);
    std::printf("  ratio launch/that floor                            %8.2f\n",
                Median(shipped) / needed);
    std::printf("    the rounds' own, median (quartiles)              %s\n",
                spread(console_ratio).c_str());
    if (with_base) {
      std::printf("  ratio base launch/that floor                       %8.2f\n",
                  Median(base_shipped) / needed);
      std::printf("    the rounds' own, median (quartiles)              %s\n",
                  spread(base_console_ratio).c_str());
    }
  }
  // The two builds told apart: each round's difference, whose quartiles lie on one side of zero
  // only when the builds differ by more than the machine's noise.
  if (with_base) {
    std::printf(
        "  launch - base launch, each round (ms): median %+.1f (quartiles %+.1f to %+.1f)\n",
        Median(paired), Quantile(paired, 0.25), Quantile(paired, 0.75));
  }
  std::printf(
      "  peak memory (VmHWM) after the first reply: watcher %.1f MiB, copy %.1f MiB"
      "   (goal: %s)\n",
      Median(watcher_mib), Median(copy_mib),
      build.wine ? "each under 24 MiB" : "the copy under 16 MiB");
  if (with_base) {
    std::printf("  the base build's peak memory: watcher %.1f MiB, copy %.1f MiB\n",
                Median(base_watcher_mib), Median(base_copy_mib));
  }
  std::printf("  peak memory of the floor's HEAD process: %.1f MiB (copy/that %.2f)\n",
              Median(head_mib), Median(copy_mib) / Median(head_mib));
}

// Every client binary of the build in turn (CLIENTS=sample or CLIENTS=small for one of them),
// once the floors are known to be bare.
void MeasureAll(const Build& build, int rounds) {
  CheckFloorImports(build, {"empty", "head", "hash", "client"});
  std::printf("%s: the floors import nothing before their main that %s does not\n",
              build.label.c_str(), build.host.c_str());
  const std::string only = Env("CLIENTS");
  for (const std::string& client : build.clients) {
    const bool small = client.find("small-client") != std::string::npos;
    if (!only.empty() && only != (small ? "small" : "sample")) continue;
    Measure(build, client, rounds);
  }
}

}  // namespace

int main() {
  const std::string root = fs::absolute(Env("CORVADESK_ROOT", ".")).string();
  const std::string tag = Env("CORVADESK_BUILD_TAG");
  const std::string build_dir = root + "/build/" + (tag.empty() ? "" : tag + "-");
  const int rounds = std::atoi(Env("ROUNDS", "0").c_str());

  Build linux_build;
  linux_build.label = "Linux";
  linux_build.host = build_dir + "linux/corvadesk-host";
  linux_build.floor_dir = build_dir + "linux/bench";
  linux_build.clients = {build_dir + "linux/tests/sample-client",
                         linux_build.floor_dir + "/small-client"};
  const std::string base_dir = Env("BASE_BUILD");
  if (!base_dir.empty()) linux_build.base_host = base_dir + "/linux/corvadesk-host";
  if (!fs::exists(linux_build.host) || !fs::exists(linux_build.floor_dir + "/floor-empty")) {
    Die("build " + build_dir + "linux first");
  }
  if (Env("SKIP_LINUX").empty()) MeasureAll(linux_build, rounds > 0 ? rounds : 20);

  if (!Env("SKIP_WINDOWS").empty()) return 0;
  // The 32-bit build, or on a machine that runs no 32-bit code the x64 build of the same code
  // in a 64-bit prefix (CORVADESK_WINE_ARCH=win64); the release build is 32-bit only.
  const bench::WineMode mode = bench::TheWineMode();
  const std::string windows_dir = build_dir + mode.preset;
  Build windows;
  windows.wine = true;
  windows.loader = mode.loader;
  windows.host = windows_dir + "/corvadesk-host.exe";
  windows.label = mode.arch == "win64" ? "Windows x64 build under Wine (64-bit prefix)"
                                       : "Windows build under Wine (no release build found)";
  if (mode.arch == "win32" && fs::exists(build_dir + "windows-release/corvadesk-host.exe")) {
    windows.host = build_dir + "windows-release/corvadesk-host.exe";
    windows.label = "Windows release build under Wine";
  }
  if (!base_dir.empty()) {
    windows.base_host = base_dir + "/" + mode.preset + "/corvadesk-host.exe";
    if (mode.arch == "win32" && fs::exists(base_dir + "/windows-release/corvadesk-host.exe"))
      windows.base_host = base_dir + "/windows-release/corvadesk-host.exe";
  }
  windows.floor_dir = windows_dir + "/bench";
  windows.clients = {windows_dir + "/tests/sample-client.exe",
                     windows.floor_dir + "/small-client.exe"};
  windows.tools_dir = windows_dir + "/tests";
  if (!fs::exists(windows.host) || !fs::exists(windows.floor_dir + "/floor-empty.exe")) {
    Die("build " + windows_dir + " first (or set SKIP_WINDOWS=1)");
  }

  std::string prefix = Env("WINEPREFIX");
  const bool own_prefix = prefix.empty();
  if (own_prefix) {
    prefix = (fs::temp_directory_path() / "corvadesk-bench-wine-XXXXXX").string();
    if (mkdtemp(prefix.data()) == nullptr) Die("mkdtemp failed");
  }
  e2e::Host().wine_prefix = prefix;
  e2e::Host().wine_arch = mode.arch;
  // Wine's tools start daemons that would hold pipes open: they get no pipes at all.
  const e2e::EnvChanges wine_env = {
      {"WINEPREFIX", prefix}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  auto wine_tool = [&](const std::vector<std::string>& argv) { RunWhole(argv, wine_env, true); };
  // The prefix is made ready, and its persistent server started, as the tests do it: the
  // boot's own server must end first, or the persistent one does not start.
  e2e::EnvChanges prefix_env = wine_env;
  prefix_env["HOME"] = prefix + "/home";
  fs::create_directories(prefix + "/home");
  // A prefix of the caller's own may have its persistent server already.
  RunWhole({root + "/scripts/wine-prefix", "300"}, prefix_env, !own_prefix);
  // The suite's CA goes into the prefix's trust store before the first launch. In a prefix just
  // made that sometimes fails once, with no word why; a failed try is tried again.
  e2e::Host().wine = true;
  e2e::Host().tools_dir = windows.tools_dir;
  for (int attempt = 1;; ++attempt) {
    try {
      e2e::TrustSuiteCaInWine();
      break;
    } catch (const std::exception& e) {
      if (attempt == 3) Die(e.what());
    }
  }
  MeasureAll(windows, rounds > 0 ? rounds : 20);
  if (own_prefix) {
    wine_tool({mode.server, "-k"});
    std::error_code ec;
    fs::remove_all(prefix, ec);
  }
  return 0;
}
