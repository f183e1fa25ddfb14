// Performs one HTTPS request with the Windows build's platform::http::Fetch (WinHTTP) and prints
// the outcome in the text form of tests/support/fetch_probe.h on standard output.
// Usage: fetch_probe.exe --url=U [--method=M] [--proxy=P] [--next-proxy=P]... [--body=B]
//        [--header="N: V"]...
//        [--max-redirects=N] [--connect-ms=N] [--stall-ms=N] [--total-ms=N] [--body-size=N]
//        [--max-body=N] [--min-rate=N] [--rate-window-ms=N] [--prepared]
#include "tests/support/fetch_probe.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/stream.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  platform::InitArguments(argc, argv);
  e2e::FetchProbe probe;
  for (const std::string& arg : platform::Arguments()) {
    auto value = [&](const char* name) -> const char* {
      size_t n = std::strlen(name);
      return arg.compare(0, n, name) == 0 ? arg.c_str() + n : nullptr;
    };
    if (const char* v = value("--url="))
      probe.url = v;
    else if (const char* v = value("--method="))
      probe.method = v;
    else if (const char* v = value("--proxy="))
      probe.proxy = v;
    else if (const char* v = value("--next-proxy="))
      probe.next_proxies.push_back(v);
    else if (const char* v = value("--body="))
      probe.body = v;
    else if (const char* v = value("--max-redirects="))
      probe.max_redirects = std::stoi(v);
    else if (const char* v = value("--connect-ms="))
      probe.connect_timeout = std::chrono::milliseconds(std::stoll(v));
    else if (const char* v = value("--stall-ms="))
      probe.stall_timeout = std::chrono::milliseconds(std::stoll(v));
    else if (const char* v = value("--total-ms="))
      probe.total_timeout = std::chrono::milliseconds(std::stoll(v));
    else if (const char* v = value("--body-size="))
      probe.body_size = std::stoull(v);
    else if (const char* v = value("--max-body="))
      probe.max_body_size = std::stoull(v);
    else if (const char* v = value("--min-rate="))
      probe.min_rate = std::stoull(v);
    else if (const char* v = value("--rate-window-ms="))
      probe.rate_window = std::chrono::milliseconds(std::stoll(v));
    else if (arg == "--prepared")
      probe.prepared = true;
    else if (const char* v = value("--header=")) {
      std::string h = v;
      size_t colon = h.find(": ");
      probe.headers.emplace_back(h.substr(0, colon),
                                 colon == std::string::npos ? "" : h.substr(colon + 2));
    }
  }
  std::string text = e2e::FormatOutcome(e2e::FetchHere(probe));
  (void)platform::WriteAll(platform::StdOut(), text);
  return 0;
}
