// What the relay costs: frames sent by a driver through corvadesk-host to the sample client (an
// echo) and back, against the same driver talking to the sample client directly through pipes,
// and against the least a relay can do (bench/floor/relay.c, a C program of this benchmark's
// own) in between. Throughput of 1 MiB frames, and the time a small round trip adds; five
// rounds, each running the three one after another in a rotating order.
//
// The host fetches the sample client from the fake storage endpoint on loopback through the
// CONNECT proxy, trusting the test CA, exactly as the end-to-end suite runs it (Linux build);
// the measurements run on the cached binary.
//
// Environment: CORVADESK_ROOT (the source tree; default "."), CORVADESK_BUILD_TAG (build folder
// build/<tag>-linux, as scripts/test uses it; default build/linux).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/common.h"
#include "client/helper/nmprotocol/protocol.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/host.h"
#include "tests/support/network.h"
#include "tests/support/storage_server.h"
#include "tests/support/subprocess.h"

namespace {

using bench::Clock;
using bench::Env;
using bench::kVersion;
using bench::kVersionMessage;
using bench::kVersionResponse;
using bench::Median;
using bench::MsSince;

namespace fs = std::filesystem;
using std::chrono::seconds;

// The median of a[i] / b[i]: each round's figures side by side, so that a machine whose load
// drifts between rounds weighs less.
double MedianRatio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
  return Median(ratios);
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
  const std::string floor_relay = fs::absolute(build + "/bench/floor-relay").string();
  if (!fs::exists(host) || !fs::exists(client) || !fs::exists(floor_relay)) {
    Die("build " + build + " first");
  }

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
  e2e::Subprocess::Options floor_options;
  floor_options.argv = {floor_relay, client};
  auto startFloor = [&] {
    e2e::Subprocess relay = e2e::Subprocess::Start(floor_options);
    Send(relay, kVersionMessage);
    if (Receive(relay) != kVersionResponse) Die("unexpected answer through the minimal relay");
    return relay;
  };
  const std::function<e2e::Subprocess()> start[3] = {startDirect, startFloor, startRelay};
  {
    e2e::Subprocess warm = startRelay();  // Caches the client binary before anything is measured.
    End(warm);
  }

  // Throughput. The frames are JSON strings of exactly 1 MiB, the most a host may send.
  const int kRounds = 5;
  const char* const kNames[] = {"direct to the sample client", "through the minimal relay",
                                "through corvadesk-host"};
  {
    const std::string body = "\"" + std::string((1 << 20) - 2, 'x') + "\"";
    const int count = 512;
    std::vector<double> rates[3];
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < 3; ++i) {
        const int which = (round + i) % 3;
        e2e::Subprocess peer = start[which]();
        rates[which].push_back(Throughput(peer, body, count));
        End(peer);
      }
    }
    double d = Median(rates[0]), m = Median(rates[1]), h = Median(rates[2]);
    std::printf(
        "throughput, %d frames of 1 MiB each way (MiB/s, median of %d interleaved rounds)\n", count,
        kRounds);
    for (int i = 0; i < 3; ++i) {
      std::printf("  %-30s %8.0f   rounds:", kNames[i], Median(rates[i]));
      for (double r : rates[i]) std::printf(" %.0f", r);
      std::printf("\n");
    }
    std::printf("  ratio minimal relay/direct     %8.2f   (median of the rounds' own: %.2f)\n",
                m / d, MedianRatio(rates[1], rates[0]));
    std::printf(
        "  ratio corvadesk-host/direct    %8.2f   (median of the rounds' own: %.2f; goal: at "
        "least 0.95)\n",
        h / d, MedianRatio(rates[2], rates[0]));
  }

  // Latency of small round trips.
  {
    const int count = 20000;
    std::vector<double> us[3];
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < 3; ++i) {
        const int which = (round + i) % 3;
        e2e::Subprocess peer = start[which]();
        us[which].push_back(RoundTrip(peer, count));
        End(peer);
      }
    }
    double d = Median(us[0]), m = Median(us[1]), h = Median(us[2]);
    std::printf("round trip of a small message, %d one after another (us, median of %d rounds)\n",
                count, kRounds);
    for (int i = 0; i < 3; ++i) std::printf("  %-30s %8.1f\n", kNames[i], Median(us[i]));
    std::printf("  added by the minimal relay     %8.1f\n", m - d);
    std::printf("  added by corvadesk-host        %8.1f\n", h - d);
    std::vector<double> host_added, floor_added;
    for (int i = 0; i < kRounds; ++i) {
      host_added.push_back(us[2][i] - us[0][i]);
      floor_added.push_back(us[1][i] - us[0][i]);
    }
    std::printf(
        "  ratio of the added times       %8.2f   (median of the rounds' own: %.2f; goal: at "
        "most 1.2)\n",
        (h - d) / (m - d), MedianRatio(host_added, floor_added));
  }
  return 0;
}
