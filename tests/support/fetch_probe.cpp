#include "tests/support/fetch_probe.h"

#include <cstdlib>

#include "tests/support/host.h"
#include "tests/support/network.h"
#include "tests/support/test_ca.h"

namespace e2e {

FetchOutcome RunFetchProbe(const FetchProbe& probe) {
  const auto start = std::chrono::steady_clock::now();
  FetchOutcome out;
  if (!Host().wine) {
    // The back end reads SSL_CERT_FILE at each request; set it for this one only, so that the
    // suite's other children do not inherit it.
    const char* old = std::getenv("SSL_CERT_FILE");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("SSL_CERT_FILE", SuiteCa().pem_file().c_str(), 1);
    out = FetchHere(probe);
    if (saved)
      setenv("SSL_CERT_FILE", saved->c_str(), 1);
    else
      unsetenv("SSL_CERT_FILE");
  } else {
    TrustSuiteCaInWine();
    std::vector<std::string> args = {
        Host().tools_dir + "/fetch_probe.exe",
        "--method=" + probe.method,
        "--url=" + probe.url,
        "--proxy=" + probe.proxy,
        "--body=" + probe.body,
        "--max-redirects=" + std::to_string(probe.max_redirects),
        "--connect-ms=" + std::to_string(probe.connect_timeout.count()),
        "--stall-ms=" + std::to_string(probe.stall_timeout.count()),
        "--total-ms=" + std::to_string(probe.total_timeout.count()),
        "--max-body=" + std::to_string(probe.max_body_size),
        "--min-rate=" + std::to_string(probe.min_rate),
        "--rate-window-ms=" + std::to_string(probe.rate_window.count()),
    };
    for (const std::string& next : probe.next_proxies) args.push_back("--next-proxy=" + next);
    if (probe.prepared) args.push_back("--prepared");
    if (probe.body_size) args.push_back("--body-size=" + std::to_string(*probe.body_size));
    for (const auto& [name, value] : probe.headers)
      args.push_back("--header=" + name + ": " + value);
    std::string output;
    int status = RunWine(args, &output);
    out = ParseOutcome(output);
    if (status != 0)
      out.error = "fetch_probe.exe failed (" + std::to_string(status) + "): " + output;
  }
  out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return out;
}

}  // namespace e2e
