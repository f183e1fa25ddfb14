// The portable parts of the HTTPS back ends: what both make of redirects, header blocks and a
// proxy's answer, and when their time limits end a transfer. The back ends
// themselves are tried against real servers in the end-to-end suite (tests/e2e/http_test.cpp).
#include "platform/net/http.h"

#include <gtest/gtest.h>

#include "bootstrap/config.h"
#include "platform/net/http_internal.h"

namespace platform::http::detail {
namespace {

using std::chrono::milliseconds;
using Clock = TransferLimits::Clock;

TEST(ResolveLocation, EveryFormOfReferenceAgainstTheUrlItAnswered) {
  const std::string base = "https://a.example:8443/b/c/d;p?q";
  const std::pair<const char*, const char*> cases[] = {
      {"https://other.example/x?y", "https://other.example/x?y"},
      {"//g.example/h", "https://g.example/h"},
      {"/g", "https://a.example:8443/g"},
      {"?y", "https://a.example:8443/b/c/d;p?y"},
      {"g", "https://a.example:8443/b/c/g"},
      {"./g", "https://a.example:8443/b/c/g"},
      {"g/", "https://a.example:8443/b/c/g/"},
      {"g?y", "https://a.example:8443/b/c/g?y"},
      {"g#s", "https://a.example:8443/b/c/g"},
      {".", "https://a.example:8443/b/c/"},
      {"./", "https://a.example:8443/b/c/"},
      {"..", "https://a.example:8443/b/"},
      {"../g", "https://a.example:8443/b/g"},
      {"../..", "https://a.example:8443/"},
      {"../../g", "https://a.example:8443/g"},
      {"../../../g", "https://a.example:8443/g"},
      {"g;x=1/../y", "https://a.example:8443/b/c/y"},
      {"../d/./e?x=1#part", "https://a.example:8443/b/d/e?x=1"},
      // A colon in a path is no scheme.
      {"g:h/../x", "https://a.example:8443/b/c/x"},
      {"p?next=https://x.example/", "https://a.example:8443/b/c/p?next=https://x.example/"},
  };
  for (const auto& [location, resolved] : cases)
    EXPECT_EQ(ResolveLocation(base, location), resolved) << location;
  // A base without a path resolves as its root.
  EXPECT_EQ(ResolveLocation("https://a.example", "g"), "https://a.example/g");
  EXPECT_EQ(ResolveLocation("https://a.example?q", "?r"), "https://a.example/?r");
}

TEST(ParseRawHeaders, KeepsOrderRepeatsAndFoldsAndSkipsWhatIsNoHeader) {
  const std::string raw =
      "HTTP/1.1 200 OK\r\n"
      "Content-Length:  12 \r\n"
      "X-Goog-Meta-Hash-Sha256: aa\r\n"
      "x-goog-meta-hash-sha256:bb\r\n"
      "X-Folded: first\r\n"
      " \tsecond part\r\n"
      "no colon here\r\n"
      "Empty:\r\n"
      "\r\n";
  const Headers expected = {{"Content-Length", "12"},
                            {"X-Goog-Meta-Hash-Sha256", "aa"},
                            {"x-goog-meta-hash-sha256", "bb"},
                            {"X-Folded", "first second part"},
                            {"Empty", ""}};
  EXPECT_EQ(ParseRawHeaders(raw), expected);
  // A status line alone, or nothing at all, has no headers.
  EXPECT_EQ(ParseRawHeaders("HTTP/1.1 204 No Content\r\n\r\n"), Headers{});
  EXPECT_EQ(ParseRawHeaders(""), Headers{});
  // The same lines handed over one at a time with their line ends, as libcurl does.
  Headers lines;
  for (const char* line : {"Content-Length:  12 \r\n", "X-Goog-Meta-Hash-Sha256: aa\r\n",
                           "x-goog-meta-hash-sha256:bb\r\n", "X-Folded: first\r\n",
                           " \tsecond part\r\n", "no colon here\r\n", "Empty:\r\n"})
    AddHeaderLine(lines, line);
  EXPECT_EQ(lines, expected);
  // A continuation with nothing before it is no header; one of blanks adds nothing.
  Headers folded;
  AddHeaderLine(folded, " lone: value");
  EXPECT_EQ(folded, (Headers{{"lone", "value"}}));
  AddHeaderLine(folded, "   \r\n");
  EXPECT_EQ(folded, (Headers{{"lone", "value"}}));
}

TEST(UrlAuthority, HostAndPortAsACONNECTNamesThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://storage.example/a/b", "storage.example:443"},
      {"https://storage.example:8443/a", "storage.example:8443"},
      {"https://storage.example?q", "storage.example:443"},
      {"https://user@storage.example:444#f", "storage.example:444"},
      {"https://[::1]/x", "[::1]:443"},
      {"https://[::1]:444/x", "[::1]:444"},
  };
  for (const auto& [url, authority] : cases) EXPECT_EQ(UrlAuthority(url), authority) << url;
}

TEST(ConnectStatus, TheStatusOfAStatusLineAndNothingElse) {
  EXPECT_EQ(ConnectStatus("HTTP/1.1 200 Connection established\r\n\r\n"), 200);
  EXPECT_EQ(ConnectStatus("HTTP/1.0 407 Proxy Authentication Required\r\n"), 407);
  EXPECT_EQ(ConnectStatus("HTTP/1.1 403"), 403);
  for (const char* answer : {"", "HTTP/1.1", "HTTP/1.1 40", "HTTP/1.1 4x7 Odd\r\n",
                             "SSH-2.0-OpenSSH\r\n", "http/1.1 200 OK\r\n"})
    EXPECT_EQ(ConnectStatus(answer), std::nullopt) << answer;
}

TEST(ProxyAuthSchemes, EveryChallengeOnceKnownOnesFirst) {
  const Headers headers = {
      {"Content-Length", "0"},
      {"Proxy-Authenticate", "Negotiate"},
      {"proxy-authenticate", "Basic realm=\"corp, \\\"main\\\", NTLM=no\", NTLM"},
      {"Proxy-Authenticate", "Digest realm=\"x\", nonce = \"n\", qop=auth, Kerberos abc=="},
      {"Proxy-Authenticate", "ntlm, basic"},
      // What is no token names no scheme: an unclosed quote holds the rest.
      {"Proxy-Authenticate", "B\xc3\xa4sic, Basic realm=\"open, Other"},
      {"WWW-Authenticate", "Bearer"},
  };
  EXPECT_EQ(ProxyAuthSchemes(headers),
            (std::vector<std::string>{"Basic", "Digest", "NTLM", "Negotiate", "Kerberos"}));
  EXPECT_EQ(ProxyAuthSchemes({{"Proxy-Authenticate", ""}, {"Proxy-Authenticate", " , "}}),
            std::vector<std::string>{});
  EXPECT_EQ(ProxyRefusedError("p:3128", "h:443", 407, {"Basic", "NTLM"}).Text(),
            "the proxy p:3128 refused the tunnel to h:443 with status 407: it asks for credentials "
            "(schemes offered: Basic, NTLM), which this program does not send");
  EXPECT_EQ(
      ProxyRefusedError("p:3128", "h:443", 407).Text(),
      "the proxy p:3128 refused the tunnel to h:443 with status 407: it asks for credentials (no "
      "scheme offered), which this program does not send");
  EXPECT_EQ(ProxyRefusedError("p:3128", "h:443", 403, {"Basic"}).Text(),
            "the proxy p:3128 refused the tunnel to h:443 with status 403");
}

Request Limited(milliseconds stall, milliseconds total) {
  Request request;
  request.stall_timeout = stall;
  request.total_timeout = total;
  return request;
}

TEST(TransferLimits, SilenceBeforeAndAfterTheResponseAndTheDeadline) {
  const Clock::time_point t0{};
  {
    // No response: the whole wait counts as one silence, whatever moves meanwhile is the
    // request going out.
    TransferLimits limits(Limited(milliseconds(2000), milliseconds(0)), t0);
    EXPECT_EQ(limits.Expired(t0 + milliseconds(1999)), std::nullopt);
    EXPECT_EQ(limits.NextCheck(t0), t0 + milliseconds(2000));
    EXPECT_EQ(limits.Expired(t0 + milliseconds(2000))->Text(), "no response within 2000 ms");
  }
  {
    // After the headers, each move starts the silence again; without a deadline nothing else
    // ends a transfer that keeps moving.
    TransferLimits limits(Limited(milliseconds(2000), milliseconds(0)), t0);
    limits.GotResponse(t0 + milliseconds(1500));
    EXPECT_TRUE(limits.got_response());
    for (int i = 1; i <= 100; ++i) {
      limits.Moved(t0 + milliseconds(1500 + 1900 * i));
      EXPECT_EQ(limits.Expired(t0 + milliseconds(1500 + 1900 * i + 1899)), std::nullopt) << i;
    }
    const Clock::time_point last = t0 + milliseconds(1500 + 1900 * 100);
    EXPECT_EQ(limits.NextCheck(last), last + milliseconds(2000));
    EXPECT_EQ(limits.Expired(last + milliseconds(2000))->Text(), "no data moved for 2000 ms");
  }
  {
    // The deadline ends a transfer that moves all the time, and wins a tie with the silence.
    TransferLimits limits(Limited(milliseconds(2000), milliseconds(6000)), t0);
    limits.GotResponse(t0 + milliseconds(100));
    for (int i = 1; i < 6; ++i) limits.Moved(t0 + milliseconds(1000 * i));
    EXPECT_EQ(limits.Expired(t0 + milliseconds(5999)), std::nullopt);
    EXPECT_EQ(limits.NextCheck(t0 + milliseconds(5000)), t0 + milliseconds(6000));
    EXPECT_EQ(limits.Expired(t0 + milliseconds(6000))->Text(),
              "the request took longer than 6000 ms");
    TransferLimits tie(Limited(milliseconds(2000), milliseconds(2000)), t0);
    EXPECT_EQ(tie.Expired(t0 + milliseconds(2000))->Text(), "the request took longer than 2000 ms");
    EXPECT_TRUE(TimedOut(*tie.Expired(t0 + milliseconds(2000))));
  }
}

Request Floored(std::uint64_t min_rate, milliseconds window) {
  Request request = Limited(milliseconds(2000), milliseconds(0));
  request.min_rate = min_rate;
  request.rate_window = window;
  return request;
}

// Feeds a body of `rate` bytes a second in pieces every `every`, from `from` to `to`, asking
// the limits before each piece; returns the first failure, and when it came.
std::optional<std::pair<Clock::time_point, std::string>> Feed(
    TransferLimits& limits, std::uint64_t& total, Clock::time_point from, Clock::time_point to,
    milliseconds every, std::uint64_t per_piece) {
  for (Clock::time_point t = from; t < to; t += every) {
    // Asked every 10 ms, as often as a back end may.
    for (Clock::time_point ask = t - every + milliseconds(10); ask <= t; ask += milliseconds(10))
      if (ask > from)
        if (auto failure = limits.Expired(ask)) return std::pair(ask, failure->Text());
    total += per_piece;
    limits.BodyMoved(t, total);
  }
  return std::nullopt;
}

TEST(TransferLimits, ABodyBelowTheFloorForAWindowEndsAndOneAboveItNever) {
  const Clock::time_point t0{};
  const std::string slow = "the body arrived at less than 1000 bytes a second for 3000 ms";
  {
    // A tenth above the floor, in pieces, for longer than any limit: never ended.
    TransferLimits limits(Floored(1000, milliseconds(3000)), t0);
    limits.GotResponse(t0);
    std::uint64_t total = 0;
    EXPECT_EQ(Feed(limits, total, t0 + milliseconds(100), t0 + milliseconds(1000000),
                   milliseconds(100), 110),
              std::nullopt);
  }
  {
    // A drip: a byte every 900 ms passes the silence limit and ends a window after the headers.
    TransferLimits limits(Floored(1000, milliseconds(3000)), t0);
    limits.GotResponse(t0);
    std::uint64_t total = 0;
    auto failure = Feed(limits, total, t0 + milliseconds(900), t0 + milliseconds(100000),
                        milliseconds(900), 1);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->first, t0 + milliseconds(3000));
    EXPECT_EQ(failure->second, slow);
    EXPECT_TRUE(TimedOut(*limits.Expired(t0 + milliseconds(3000))));
    // The watchdog that sleeps until NextCheck wakes for the verdict, not a silence later.
    TransferLimits again(Floored(1000, milliseconds(3000)), t0);
    again.GotResponse(t0);
    again.BodyMoved(t0 + milliseconds(2700), 3);
    EXPECT_EQ(again.NextCheck(t0 + milliseconds(2700)), t0 + milliseconds(3000));
  }
  {
    // Fast, then a drip: ended once the last window's average falls below the floor, within a
    // window and a sixteenth of the drip's start, and not while the window still holds enough.
    TransferLimits limits(Floored(1000, milliseconds(3000)), t0);
    limits.GotResponse(t0);
    std::uint64_t total = 0;
    const Clock::time_point drip = t0 + milliseconds(10000);
    ASSERT_EQ(Feed(limits, total, t0 + milliseconds(100), drip, milliseconds(100), 200),
              std::nullopt);
    auto failure = Feed(limits, total, drip + milliseconds(900), drip + milliseconds(60000),
                        milliseconds(900), 1);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->second, slow);
    EXPECT_GT(failure->first, drip + milliseconds(1000));
    EXPECT_LE(failure->first, drip + milliseconds(3000 + 3000 / 16));
  }
  {
    // The product's floor, 1024 bytes a second over 60 s, at its edge (a tenth of a second's
    // pieces): 1030 bytes a second is never ended, 1020 is, within a window and a sixteenth.
    const std::string product = "the body arrived at less than 1024 bytes a second for 60000 ms";
    const struct {
      std::uint64_t per_tenth;  // Bytes each 100 ms.
      bool ends;
    } edges[] = {{103, false}, {102, true}, {50, true}};
    for (const auto& edge : edges) {
      TransferLimits limits(Floored(1024, milliseconds(60000)), t0);
      limits.GotResponse(t0);
      std::uint64_t total = 0;
      auto failure = Feed(limits, total, t0 + milliseconds(100), t0 + milliseconds(600000),
                          milliseconds(100), edge.per_tenth);
      EXPECT_EQ(failure.has_value(), edge.ends) << edge.per_tenth;
      if (failure) {
        EXPECT_EQ(failure->second, product) << edge.per_tenth;
        EXPECT_LE(failure->first, t0 + milliseconds(60000 + 60000 / 16 + 100)) << edge.per_tenth;
      }
    }
  }
  {
    // The floor this build ships with ends a drip and no real link: a slow link of 2 KiB a
    // second (a congested satellite or EDGE link does more) flows for ten minutes unended; 50
    // bytes a second are ended.
    const struct {
      std::uint64_t per_tenth;  // Bytes each 100 ms.
      bool ends;
    } links[] = {{205, false}, {5, true}};
    for (const auto& link : links) {
      TransferLimits limits(Floored(config::kHttpMinRate, milliseconds(config::kHttpRateWindowMs)),
                            t0);
      limits.GotResponse(t0);
      std::uint64_t total = 0;
      auto failure = Feed(limits, total, t0 + milliseconds(100), t0 + milliseconds(600000),
                          milliseconds(100), link.per_tenth);
      EXPECT_EQ(failure.has_value(), link.ends)
          << link.per_tenth << " bytes each 100 ms, floor " << config::kHttpMinRate;
    }
  }
  {
    // The time to the headers is the silence's alone, and no floor: no floor without both
    // settings.
    TransferLimits waiting(Floored(1000, milliseconds(3000)), t0);
    waiting.Moved(t0 + milliseconds(1900));
    EXPECT_EQ(waiting.Expired(t0 + milliseconds(3800)), std::nullopt);
    for (const Request& request :
         {Floored(0, milliseconds(3000)), Floored(1000, milliseconds(0))}) {
      TransferLimits limits(request, t0);
      limits.GotResponse(t0);
      std::uint64_t total = 0;
      EXPECT_EQ(Feed(limits, total, t0 + milliseconds(900), t0 + milliseconds(100000),
                     milliseconds(900), 1),
                std::nullopt);
    }
  }
}

}  // namespace
}  // namespace platform::http::detail
