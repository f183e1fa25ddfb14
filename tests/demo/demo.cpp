// One browser launch of corvadesk-host from end to end, on loopback: a fake storage endpoint
// serves the sample client binary under a version, a CONNECT proxy routes the host's requests
// for the real storage host name to it, and the host trusts the test CA that signed its
// certificate. The demo then plays the browser: it starts the host with the allowed
// extension's origin, sends the version message and one more message, prints what comes back,
// closes the port, and shows the exit status, standard error and the log file. A second launch
// shows the binary taken from the cache.
//
// Usage: demo --host=PATH --sample-client=PATH   (scripts/demo builds both and runs it)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/connect_proxy.h"
#include "tests/support/host.h"
#include "tests/support/network.h"
#include "tests/support/storage_server.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr char kVersion[] = "1.0.0";

std::optional<std::string> ReadFrame(e2e::Subprocess& host) {
  std::string header = host.ReadStdout(4, seconds(30));
  if (header.size() < 4) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
  std::string body = host.ReadStdout(n, seconds(30));
  if (body.size() < n) return std::nullopt;
  return body;
}

void PrintIndented(const std::string& text) {
  if (text.empty()) std::printf("  (nothing)\n");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::printf("  %s\n", text.substr(start, end - start).c_str());
    start = end + 1;
  }
}

// One launch: the version message, then `second`; the two answers; then the port closes.
int Launch(const e2e::TestHome& home, const e2e::ProxyRoute& route, const std::string& second) {
  const std::string version = R"({"id":1,"command":"version","expected":"1.0.0"})";
  e2e::HostRun run{e2e::BrowserLaunchArgs(), route.Env()};
  std::printf("Browser starts: corvadesk-host");
  for (const auto& arg : run.args) std::printf(" %s", arg.c_str());
  std::printf("\n");
  e2e::Subprocess host = e2e::StartHost(home, run);
  for (const std::string& message : {version, second}) {
    std::printf("Browser sends:  %s\n", message.c_str());
    host.Write(e2e::Frame(message));
  }
  for (int i = 0; i < 2; ++i) {
    auto frame = ReadFrame(host);
    if (!frame) break;
    std::printf("Host answers:   %s\n", frame->c_str());
  }
  std::printf("Browser closes the port.\n");
  host.CloseStdin();
  auto result = host.Wait(seconds(30));
  for (const auto& frame : e2e::Frames(result.out))
    std::printf("Host answers:   %s\n", frame.c_str());
  std::printf("Exit status: %d\n", result.status);
  std::printf("Standard error:\n");
  PrintIndented(result.err);
  return result.status;
}

}  // namespace

int main(int argc, char** argv) {
  auto& config = e2e::Host();
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--host=", 7) == 0)
      config.host = argv[i] + 7;
    else if (std::strncmp(argv[i], "--sample-client=", 16) == 0)
      config.sample_client = argv[i] + 16;
  }
  if (config.host.empty() || config.sample_client.empty()) {
    std::fprintf(stderr, "usage: demo --host=PATH --sample-client=PATH\n");
    return 2;
  }

  e2e::TestHome home;
  e2e::FakeStorage storage;
  e2e::ConnectProxy proxy(storage.port());
  e2e::ProxyRoute route(proxy);
  storage.PublishFile(kVersion, config.sample_client);

  std::printf("Fake storage endpoint on 127.0.0.1:%d, reached as %s\n", storage.port(),
              e2e::FakeStorage::RealUrl(kVersion).c_str());
  std::printf("  through the CONNECT proxy %s; the host trusts the demo's own test CA.\n",
              proxy.Url().c_str());
  std::printf("Published: the sample client as version %s, SHA-256 %s\n", kVersion,
              storage.DigestOf(kVersion).c_str());
  std::printf("Home folder of this run: %s\n\n", home.path().c_str());

  std::printf("== First launch: the client binary is downloaded\n");
  int first = Launch(home, route, R"({"id":2,"command":"args"})");
  std::printf("Storage saw: %d HEAD, %d GET\n\n", storage.Count("HEAD"), storage.Count("GET"));

  std::printf("== Second launch: the cached binary is verified and started\n");
  int second = Launch(home, route, R"({"id":3,"message":"hello, client"})");
  std::printf("Storage saw: %d HEAD, %d GET in all\n\n", storage.Count("HEAD"),
              storage.Count("GET"));

  std::printf("Cache folder:\n");
  for (const auto& entry : fs::recursive_directory_iterator(home.CacheFolder())) {
    if (entry.is_regular_file()) {
      std::printf("  %s\n", fs::relative(entry.path(), home.path()).string().c_str());
    }
  }
  std::printf("Log file ~/.corvadesk/logs/bootstrap.log:\n");
  for (const auto& line : e2e::ReadLines(home.LogFile())) std::printf("  %s\n", line.c_str());
  return first == 0 && second == 0 ? 0 : 1;
}
