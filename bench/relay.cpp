// What the relay costs: frames sent by a driver through corvadesk-host to the sample client (an
// echo) and back, against the same driver talking to the sample client directly through pipes;
// and the launch of a browser run whose client binary is already cached, against starting the
// sample client directly, with the parts of the launch measured one by one.
//
// The host fetches the sample client from the fake storage endpoint on loopback through the
// CONNECT proxy, trusting the test CA, exactly as the end-to-end suite runs it (Linux build).
//
// Environment: CORVADESK_ROOT (the source tree; default "."), CORVADESK_BUILD_TAG (build folder
// build/<tag>-linux, as scripts/test uses it; default build/linux).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/autoupdater/local.h"
#include "client/autoupdater/remote.h"
#include "client/helper/nmprotocol/protocol.h"
#include "platform/piped_child.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/host.h"
#include "tests/support/network.h"
#include "tests/support/storage_server.h"
#include "tests/support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr char kVersion[] = "1.0.0";
const std::string kVersionMessage = R"({"command":"version","expected":"1.0.0"})";
const std::string kVersionResponse = R"({"version":"1.0.0"})";

std::string Env(const char* name, const std::string& fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_relay: %s\n", what.c_str());
  std::exit(1);
}

// Frames over a Subprocess's pipes, read and written straight on its descriptors with the
// program's own framing, so that the driver costs as little as it can.
void Send(e2e::Subprocess& peer, std::string_view body) {
  if (!nmprotocol::WriteMessage(body, peer.stdin_fd())) Die("the peer stopped reading");
}

std::string Receive(e2e::Subprocess& peer) {
  auto message = nmprotocol::ReadMessage(peer.stdout_fd());
  if (!message) Die("reading from the peer failed: " + message.error().text);
  if (!*message) Die("the peer's output ended");
  return std::move(**message);
}

// Everything a browser launch of the host needs: a home, the fake endpoint with the sample
// client published, the proxy, and the environment that routes the host through it.
class Setup {
 public:
  Setup(const std::string& host, const std::string& client)
      : proxy_(storage_.port()), route_(proxy_) {
    e2e::Host().host = host;
    e2e::Host().sample_client = client;
    storage_.PublishFile(kVersion, client);
  }

  e2e::Subprocess StartHost(const std::string& message) {
    e2e::Subprocess host = e2e::StartHost(home_, {e2e::BrowserLaunchArgs(), route_.Env()});
    Send(host, message);
    return host;
  }

  const e2e::EnvChanges& RouteEnv() const { return route_.Env(); }
  std::string CachedBinary() const {
    for (const auto& entry : fs::recursive_directory_iterator(home_.CacheFolder() + "/binary")) {
      if (entry.is_regular_file()) return entry.path().string();
    }
    Die("no cached client binary");
  }

 private:
  e2e::TestHome home_;
  e2e::FakeStorage storage_;
  e2e::ConnectProxy proxy_;
  e2e::ProxyRoute route_;
};

void End(e2e::Subprocess& peer) {
  peer.CloseStdin();
  peer.Wait(seconds(60));
}

// Round trips of `count` frames of `body`, the driver's writes running apart from its reads so
// that both directions stay busy. Returns MiB per second in each direction.
double Throughput(e2e::Subprocess& peer, const std::string& body, int count) {
  const std::string frame = e2e::Frame(body);
  auto start = Clock::now();
  std::thread writer([&] {
    for (int i = 0; i < count; ++i) {
      if (!platform::WriteAll(peer.stdin_fd(), frame)) Die("the peer stopped reading");
    }
  });
  for (int i = 0; i < count; ++i) {
    if (Receive(peer).size() != body.size()) Die("an echoed frame came back changed");
  }
  writer.join();
  double seconds_taken = MsSince(start) / 1000;
  return static_cast<double>(body.size()) * count / (1 << 20) / seconds_taken;
}

// Mean microseconds of one round trip of a small message, one at a time.
double RoundTrip(e2e::Subprocess& peer, int count) {
  const std::string body = R"({"id":1,"ping":true})";
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    Send(peer, body);
    if (Receive(peer) != body) Die("an echoed message came back changed");
  }
  return MsSince(start) * 1000 / count;
}

}  // namespace

int main() {
  const std::string root = Env("CORVADESK_ROOT", ".");
  const std::string tag = Env("CORVADESK_BUILD_TAG");
  const std::string build = root + "/build/" + (tag.empty() ? "" : tag + "-") + "linux";
  const std::string host = fs::absolute(build + "/corvadesk-host").string();
  const std::string client = fs::absolute(build + "/tests/sample-client").string();
  if (!fs::exists(host) || !fs::exists(client)) Die("build " + build + " first");

  Setup setup(host, client);
  e2e::Subprocess::Options direct_options;
  direct_options.argv = {client};
  auto startDirect = [&] {
    e2e::Subprocess direct = e2e::Subprocess::Start(direct_options);
    Send(direct, kVersionMessage);
    if (Receive(direct) != kVersionResponse) Die("unexpected answer from the sample client");
    return direct;
  };
  auto startRelay = [&] {
    e2e::Subprocess relay = setup.StartHost(kVersionMessage);
    if (Receive(relay) != kVersionResponse) Die("unexpected answer through the host");
    return relay;
  };

  // Throughput. The frames are JSON strings of exactly 1 MiB, the most a host may send.
  {
    const std::string body = "\"" + std::string((1 << 20) - 2, 'x') + "\"";
    const int count = 512;
    std::vector<double> direct_rates, relay_rates;
    for (int round = 0; round < 3; ++round) {
      e2e::Subprocess direct = startDirect();
      direct_rates.push_back(Throughput(direct, body, count));
      End(direct);
      e2e::Subprocess relay = startRelay();
      relay_rates.push_back(Throughput(relay, body, count));
      End(relay);
    }
    double d = Median(direct_rates), r = Median(relay_rates);
    std::printf("throughput, %d frames of 1 MiB each way (median of 3 runs)\n", count);
    std::printf("  direct to the sample client   %8.0f MiB/s\n", d);
    std::printf("  through corvadesk-host        %8.0f MiB/s\n", r);
    std::printf("  ratio relay/direct            %8.2f   (goal: at least 0.80)\n", r / d);
  }

  // Latency of small round trips.
  {
    const int count = 20000;
    std::vector<double> direct_us, relay_us;
    for (int round = 0; round < 3; ++round) {
      e2e::Subprocess direct = startDirect();
      direct_us.push_back(RoundTrip(direct, count));
      End(direct);
      e2e::Subprocess relay = startRelay();
      relay_us.push_back(RoundTrip(relay, count));
      End(relay);
    }
    double d = Median(direct_us), r = Median(relay_us);
    std::printf("round trip of a small message, %d one after another (median of 3 runs)\n", count);
    std::printf("  direct to the sample client   %8.1f us\n", d);
    std::printf("  through corvadesk-host        %8.1f us\n", r);
    std::printf("  added by the relay            %8.1f us   (goal: under 50)\n", r - d);
  }

  // Launch latency, binary cached (the runs above cached it): from process start to the first
  // reply. Then the parts on their own: the host's start up to the end of the handshake (a
  // message that fails it, answered by the final message), the HEAD request and the hash of
  // the cached file as the host makes them, and the start of the child with its first reply.
  {
    const int rounds = 30;
    std::vector<double> direct_ms, host_ms, startup_ms, head_ms, hash_ms, child_ms;
    for (const auto& [name, value] : setup.RouteEnv()) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
    }
    const std::string binary = setup.CachedBinary();
    const std::string url = e2e::FakeStorage::RealUrl(kVersion);
    for (int round = 0; round < rounds + 3; ++round) {
      const bool warm_up = round < 3;
      auto start = Clock::now();
      e2e::Subprocess direct = startDirect();
      double direct_time = MsSince(start);
      End(direct);

      start = Clock::now();
      e2e::Subprocess relay = startRelay();
      double host_time = MsSince(start);
      End(relay);

      start = Clock::now();
      e2e::Subprocess failing = setup.StartHost(R"({"command":"not-version"})");
      if (Receive(failing).find("InitialMessageNotVersionCommand") == std::string::npos) {
        Die("the failing handshake did not fail");
      }
      double startup_time = MsSince(start);
      End(failing);

      start = Clock::now();
      auto remote = autoupdater::getRemoteHash(url);
      double head_time = MsSince(start);
      if (remote.code != exitcodes::Ok) Die("HEAD failed: " + exitcodes::String(remote.code));

      start = Clock::now();
      auto local = autoupdater::getLocalHash(binary);
      double hash_time = MsSince(start);
      if (local.hash != remote.hash) Die("the cached binary's digest differs");

      start = Clock::now();
      auto child = platform::SpawnWithPipes(binary, e2e::BrowserLaunchArgs());
      if (!child) Die(child.error().text);
      (void)nmprotocol::WriteMessage(kVersionMessage, child->to_child.Get());
      auto reply = nmprotocol::ReadMessage(child->from_child.Get());
      double child_time = MsSince(start);
      if (!reply || !*reply || **reply != kVersionResponse) Die("no reply from the child");
      child->to_child.Reset();
      (void)nmprotocol::ReadMessage(child->from_child.Get());  // Its end.

      if (warm_up) continue;
      direct_ms.push_back(direct_time);
      host_ms.push_back(host_time);
      startup_ms.push_back(startup_time);
      head_ms.push_back(head_time);
      hash_ms.push_back(hash_time);
      child_ms.push_back(child_time);
    }
    double parts = Median(startup_ms) + Median(head_ms) + Median(hash_ms) + Median(child_ms);
    std::printf("launch to first reply, binary cached (%ju bytes), median of %d\n",
                static_cast<std::uintmax_t>(fs::file_size(binary)), rounds);
    std::printf("  sample client started directly        %7.2f ms\n", Median(direct_ms));
    std::printf("  through corvadesk-host                %7.2f ms   (%.1fx)\n", Median(host_ms),
                Median(host_ms) / Median(direct_ms));
    std::printf("  parts of the launch:\n");
    std::printf("    process start to handshake end      %7.2f ms\n", Median(startup_ms));
    std::printf("    HEAD through the proxy              %7.2f ms\n", Median(head_ms));
    std::printf("    hash of the cached binary           %7.2f ms\n", Median(hash_ms));
    std::printf("    child start to its first reply      %7.2f ms\n", Median(child_ms));
    std::printf("    sum of the parts                    %7.2f ms\n", parts);
  }
  return 0;
}
