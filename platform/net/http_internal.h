// The parts of the HTTPS back ends that need no system call: both back ends use them, so that
// they make the same choices, and the unit tests try them on every platform. Not for callers
// outside platform/.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/http.h"
#include "platform/net/proxy.h"

namespace platform::http::detail {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A redirect's Location resolved against the URL that it answered: absolute, scheme-relative,
// absolute-path, query-only and relative-path forms, "." and ".." segments resolved and the
// fragment dropped.
std::string ResolveLocation(const std::string& base, std::string location);

// Adds one header line (without its line end, or with it) to `headers`: "name: value" with both
// trimmed, or a folded continuation of the previous value. Empty lines and lines without a colon
// are skipped.
void AddHeaderLine(Headers& headers, std::string_view line);

// Every header of a raw header block ("HTTP/1.1 200 OK\r\nName: value\r\n...\r\n\r\n"), in
// order, repeated ones as often as they came; the status line is skipped.
Headers ParseRawHeaders(std::string_view raw);

// The back end's one exchange: the request sent once, as it stands, to its URL (https), through
// `proxy` (a CONNECT tunnel) or direct, and its final answer returned whatever its status; a
// redirect is never followed here (Fetch follows it, in http.cpp). `on_response` is told of
// that answer as Fetch's is. `started`: when the request as a whole began, from which its
// deadline counts; the silence starts with the exchange.
Expected<Response> SendOnce(const Request& request, const std::optional<ProxyAddress>& proxy,
                            const OnResponse& on_response,
                            std::chrono::steady_clock::time_point started);

// "host:port" of an https URL, as a CONNECT names it (port 443 when the URL names none).
std::string UrlAuthority(const std::string& url);

// The status of a proxy's answer to a CONNECT ("HTTP/1.x NNN reason"), or nothing when the text
// does not begin with a status line.
std::optional<int> ConnectStatus(std::string_view answer);

// The authentication schemes that the Proxy-Authenticate headers among `headers` offer, each
// once: the common ones (Basic, Digest, NTLM, Negotiate, Bearer) first, in that order and
// spelling, then any other as it came. A header may hold several challenges and their
// parameters ("Basic realm=\"x\", NTLM").
std::vector<std::string> ProxyAuthSchemes(const Headers& headers);

// Decides, from what a transfer reports, whether one of the request's time limits has ended it:
// the deadline of the whole request, a silence (no response yet, or no byte moved), or a body
// whose rate stayed below the floor for a whole window. Both back ends report to it and ask it
// often (at least once a second, and at NextCheck), so that the limits fire alike everywhere.
// Not thread-safe: the caller holds whatever lock guards the transfer.
class TransferLimits {
 public:
  using Clock = std::chrono::steady_clock;

  TransferLimits(const Request& request, Clock::time_point start);

  // Something moved: a piece of the request or of the response. The silence starts again.
  void Moved(Clock::time_point now);
  // The final response's headers are in: the body's own silence, and its rate, start now.
  void GotResponse(Clock::time_point now);
  // The body has reached `total` bytes by `now` (a count that only grows); counts as a move.
  void BodyMoved(Clock::time_point now, std::uint64_t total);

  // The failure of the limit that has run out by `now`, or nothing. At a tie the deadline is
  // named first, then the silence, then the rate.
  std::optional<Error> Expired(Clock::time_point now) const;
  // The latest moment after `now` at which Expired should be asked again, when nothing moves
  // meanwhile.
  Clock::time_point NextCheck(Clock::time_point now) const;

  bool got_response() const { return got_response_; }

 private:
  // The body's count at one moment.
  struct Sample {
    Clock::time_point at;
    std::uint64_t total;
  };
  bool judgesRate() const { return min_rate_ > 0 && window_.count() > 0; }
  // The latest sample at least a window before `now`, or nothing while the body is younger.
  const Sample* windowStart(Clock::time_point now) const;

  std::chrono::milliseconds stall_;
  std::chrono::milliseconds total_limit_;
  std::optional<Clock::time_point> deadline_;
  std::uint64_t min_rate_;            // Bytes a second; 0: no floor.
  std::chrono::milliseconds window_;  // How long the rate may stay below the floor.
  Clock::time_point last_move_;
  bool got_response_ = false;
  // Oldest first, at most one every sixteenth of a window, none older than needed: the window
  // measured may thus be up to a sixteenth longer than the setting, never shorter.
  std::deque<Sample> samples_;
  std::uint64_t body_total_ = 0;
};

}  // namespace platform::http::detail
