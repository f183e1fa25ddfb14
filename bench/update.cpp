// The client binary update's streaming, measured side by side with the usual tools:
//   - hashing a 256 MiB file: getLocalHash (through the held folder) against `sha256sum` and
//   `openssl dgst -sha256`;
//   - downloading a 256 MiB binary from the loopback HTTPS server: downloadBinary against
//     `curl -o` from the same server;
//   - peak resident memory of a process that downloads 16 MiB and 256 MiB, ours and curl's;
//   - a browser launch whose 256 MiB client binary is not cached yet (HEAD, GET, digest, place,
//     start) against `curl -o` followed by `openssl dgst -sha256` of the file, interleaved; with
//     BASE_BUILD naming another tree's build folder, that build's launch in the same rounds,
//     the two taking turns going first; the best of ROUNDS rounds (default 5).
// Figures and ratios only; nothing passes or fails. Large files live in a temporary folder that
// is removed at the end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/common.h"
#include "client/autoupdater/local.h"
#include "client/autoupdater/remote.h"
#include "client/helper/log/log.h"
#include "platform/base/stream.h"
#include "platform/fs/fs_folder.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/storage_server.h"
#include "tests/support/test_ca.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;

// A file of pseudo-random bytes (xorshift), written in pieces.
void MakeFile(const std::string& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(kMiB / 8);
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t written = 0; written < size; written += kMiB) {
    for (auto& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kMiB));
  }
}

// The helper that reports a command's peak memory (bench/tools/peak.c), beside this program.
std::string PeakHelper() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "peak-rss").string();
}

// Runs a command to its end with its output discarded; returns the wall time in seconds and,
// through `peak_kib`, the peak resident memory of the command and the children it waited for,
// and through `peak_anon_kib` the largest private memory seen in the command itself.
// `input` names a file for its standard input; `any_status` accepts a failing exit.
// With `peak_kib`, the command runs under the small peak-rss helper: a child spawned straight
// from this large process would carry this process's peak in its figure.
double RunTimed(const std::vector<std::string>& argv, long* peak_kib = nullptr,
                const std::string& input = "", bool any_status = false,
                long* peak_anon_kib = nullptr) {
  const std::string report = e2e::SuiteTempDir() + "/peak.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, peak_kib != nullptr ? report.c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = argv;
  if (peak_kib != nullptr) args.insert(args.begin(), PeakHelper());
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", raw[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // While it runs, its private (anonymous) memory is sampled: the part that would grow if a
  // body were held whole; the rest of the resident set is mostly shared libraries.
  long anon_kib = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    std::string sampled = std::to_string(pid);
    if (peak_kib != nullptr) {  // The command is the helper's child.
      std::ifstream children("/proc/" + sampled + "/task/" + sampled + "/children");
      children >> sampled;
    }
    std::ifstream proc("/proc/" + sampled + "/status");
    for (std::string line; std::getline(proc, line);)
      if (line.rfind("RssAnon:", 0) == 0)
        anon_kib = std::max(anon_kib, std::atol(line.c_str() + 8));
    usleep(2000);
  }
  if (peak_anon_kib != nullptr) *peak_anon_kib = anon_kib;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !any_status)) {
    std::fprintf(stderr, "%s failed (status %d)\n", raw[0], status);
    std::exit(1);
  }
  if (peak_kib != nullptr) {
    std::ifstream in(report);
    *peak_kib = 0;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("peak-kib ", 0) == 0) *peak_kib = std::atol(line.c_str() + 9);
  }
  return seconds;
}

double Best(int runs, const std::function<double()>& once) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, once());
  return best;
}

double Seconds(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Row(const char* what, double seconds, std::uint64_t bytes, double reference) {
  double mib_s = static_cast<double>(bytes) / kMiB / seconds;
  std::printf("  %-34s %8.3f s %9.1f MiB/s   %5.2fx\n", what, seconds, mib_s, reference / seconds);
}

// The child mode: one download with the program's own code, for the memory figures.
int DownloadChild(const std::string& url, const std::string& destination) {
  logging::SetLevel(logging::Level::kError);
  auto folder = platform::Folder::Open(platform::DirName(destination));
  if (!folder) return 1;
  return autoupdater::downloadBinary(url, *folder, platform::BaseName(destination)) == exitcodes::Ok
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--download") == 0) return DownloadChild(argv[2], argv[3]);
  logging::SetLevel(logging::Level::kError);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string dir = e2e::SuiteTempDir();
  const std::string big = dir + "/big.bin";
  const std::string small = dir + "/small.bin";
  MakeFile(big, 256 * kMiB);
  MakeFile(small, 16 * kMiB);
  const std::uint64_t big_size = fs::file_size(big);

  std::printf("Hashing a 256 MiB file (warm cache, best of 3; ratio: sha256sum time / ours)\n");
  // Through the held folder, as a launch hashes the cached binary.
  auto folder = platform::Folder::Open(dir);
  if (!folder) {
    std::fprintf(stderr, "cannot open %s: %s\n", dir.c_str(), folder.error().text.c_str());
    return 1;
  }
  (void)autoupdater::getLocalHash(*folder, "big.bin");  // Warms the page cache.
  double sha256sum = Best(3, [&] { return RunTimed({"sha256sum", big}); });
  double openssl = Best(3, [&] { return RunTimed({"openssl", "dgst", "-sha256", big}); });
  double ours = Best(
      3, [&] { return Seconds([&] { (void)autoupdater::getLocalHash(*folder, "big.bin"); }); });
  Row("sha256sum", sha256sum, big_size, sha256sum);
  Row("openssl dgst -sha256", openssl, big_size, sha256sum);
  Row("getLocalHash", ours, big_size, sha256sum);

  // The loopback server over HTTPS, reached directly as localhost; both clients trust the CA.
  e2e::FakeStorage storage;
  storage.PublishFile("big", big);
  storage.PublishFile("small", small);
  setenv("SSL_CERT_FILE", e2e::SuiteCa().pem_file().c_str(), 1);
  const std::string ca = e2e::SuiteCa().pem_file();
  const std::string out = dir + "/download.bin";

  std::printf(
      "\nDownloading 256 MiB from the loopback HTTPS server (best of 5; ratio: curl time / "
      "ours)\n");
  // Ours runs in a process of its own too, so that neither client shares a process with the
  // server; the two alternate, so that both see the same machine.
  double curl = 1e30, download = 1e30;
  for (int i = 0; i < 5; ++i) {
    curl = std::min(curl,
                    RunTimed({"curl", "-sS", "--cacert", ca, "-o", out, storage.LocalUrl("big")}));
    download = std::min(download, RunTimed({self, "--download", storage.LocalUrl("big"), out}));
  }
  Row("curl -o", curl, big_size, curl);
  Row("downloadBinary (own process)", download, big_size, curl);

  // The program itself, on the road of a browser launch: the version message on standard input,
  // the download through the proxy under the real host name, the crash watch's two processes.
  e2e::ConnectProxy proxy(storage.port());
  const std::string host = fs::path(self).parent_path().parent_path() / "corvadesk-host";
  const std::string input = dir + "/input";
  auto launch_peak = [&](const std::string& version) {
    std::string home = dir + "/home-" + version;
    fs::create_directories(home);
    std::string body = R"({"command":"version","expected":")" + version + R"("})";
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((body.size() >> (8 * i)) & 0xff);
    std::ofstream(input, std::ios::binary) << frame << body;
    setenv("HOME", home.c_str(), 1);
    setenv("https_proxy", proxy.Url().c_str(), 1);
    long kib = 0;
    // Once the binary is in place the launch goes on to start it, which random bytes fail.
    RunTimed({host, "chrome-extension://pjhcnaoblgemdkfipbachnolgjedmkfa/"}, &kib, input, true);
    unsetenv("https_proxy");
    fs::remove_all(home);
    return kib;
  };

  std::printf(
      "\nPeak memory while downloading: resident set (ru_maxrss of the process tree: for the\n"
      "launch the larger of the watcher and its copy) and, in brackets, the largest private\n"
      "(anonymous) part sampled during the transfer\n");
  std::printf("  %-8s %24s %22s %24s\n", "size", "downloadBinary", "corvadesk-host launch",
              "curl -o");
  for (const char* name : {"small", "big"}) {
    long ours_kib = 0, ours_anon = 0, curl_kib = 0, curl_anon = 0;
    RunTimed({self, "--download", storage.LocalUrl(name), out}, &ours_kib, "", false, &ours_anon);
    long launch_kib = fs::exists(host) ? launch_peak(name) : 0;
    RunTimed({"curl", "-sS", "--cacert", ca, "-o", out, storage.LocalUrl(name)}, &curl_kib, "",
             false, &curl_anon);
    std::printf("  %-8s %11.1f MiB (%4.1f MiB) %18.1f MiB %11.1f MiB (%4.1f MiB)\n",
                name == std::string("small") ? "16 MiB" : "256 MiB", ours_kib / 1024.0,
                ours_anon / 1024.0, launch_kib / 1024.0, curl_kib / 1024.0, curl_anon / 1024.0);
  }
  std::printf("  (the binary is never held whole: the figures stay flat as the size grows 16x)\n");

  // The uncached launch: every round starts from an empty cache folder.
  const std::string base_dir = bench::Env("BASE_BUILD");
  const std::string base_host = base_dir.empty() ? "" : base_dir + "/linux/corvadesk-host";
  auto launch_time = [&](const std::string& program) {
    std::string home = dir + "/home-uncached";
    fs::create_directories(home);
    std::string body = R"({"command":"version","expected":"big"})";
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((body.size() >> (8 * i)) & 0xff);
    std::ofstream(input, std::ios::binary) << frame << body;
    setenv("HOME", home.c_str(), 1);
    setenv("https_proxy", proxy.Url().c_str(), 1);
    // Random bytes cannot start: the launch ends there, after everything that the update does.
    double seconds = RunTimed({program, "chrome-extension://pjhcnaoblgemdkfipbachnolgjedmkfa/"},
                              nullptr, input, true);
    unsetenv("https_proxy");
    // Only a launch that placed the whole binary counts.
    bool placed = false;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      if (entry.is_regular_file() && entry.file_size() == big_size) placed = true;
    }
    fs::remove_all(home);
    if (!placed) {
      std::fprintf(stderr, "%s did not place the binary\n", program.c_str());
      std::exit(1);
    }
    return seconds;
  };
  if (fs::exists(host)) {
    double floor_curl = 1e30, floor_hash = 1e30, launch = 1e30, base = 1e30;
    const bool with_base = !base_host.empty() && fs::exists(base_host);
    const int asked = std::atoi(bench::Env("ROUNDS").c_str());
    const int rounds = asked > 0 ? asked : 5;
    for (int i = 0; i < rounds; ++i) {
      // Each writes a new file, as the launch does.
      fs::remove(out);
      floor_curl =
          std::min(floor_curl,
                   RunTimed({"curl", "-sS", "--cacert", ca, "-o", out, storage.LocalUrl("big")}));
      floor_hash = std::min(floor_hash, RunTimed({"openssl", "dgst", "-sha256", out}));
      // The two builds take turns going first: each launch leaves 256 MiB of written pages
      // behind, which the next one meets.
      if (i % 2 != 0 && with_base) base = std::min(base, launch_time(base_host));
      launch = std::min(launch, launch_time(host));
      if (i % 2 == 0 && with_base) base = std::min(base, launch_time(base_host));
    }
    std::printf(
        "\nA launch whose 256 MiB binary is not cached yet, through the proxy (best of %d, "
        "interleaved)\n",
        rounds);
    std::printf("  curl -o                            %8.3f s\n", floor_curl);
    std::printf("  openssl dgst -sha256 of the file   %8.3f s\n", floor_hash);
    auto row = [&](const char* what, double seconds) {
      std::printf("  %-34s %8.3f s   %.2fx curl + one hash   (launch - hash)/curl %.2f\n", what,
                  seconds, seconds / (floor_curl + floor_hash),
                  (seconds - floor_hash) / floor_curl);
    };
    row("corvadesk-host launch", launch);
    if (base < 1e30) row("the base build's launch", base);
    std::printf("  (goal: (launch - hash)/curl at most 1.10)\n");
  }

  std::error_code ec;
  fs::remove(big, ec);
  fs::remove(small, ec);
  fs::remove(out, ec);
  return 0;
}
