// A fake of the cloud storage download endpoint, over HTTPS on loopback.
//
// Objects lie under /tav-resources/<env>/<version>/binary/windows-386/corvadesk.exe, the layout
// the program requests, with the version as one percent-encoded segment: the request's path is
// decoded one segment at a time, so a version sent unencoded is not found. HEAD and GET of a
// published object answer 200 with its SHA-256 in the header "X-Goog-Meta-Hash-Sha256";
// anything else answers 404. Each version can be told to misbehave: other statuses, a digest
// header that is repeated, upper-case, empty or missing, a HEAD without a Content-Length or with
// another one, a body that is cut short (with or without a length), wrong, longer than the
// object, without any framing but the close, stalls, drips a byte at a time or never ends, a slow
// body, chains of redirects. (A server that drips its headers is DripServer, drip_server.h.)
// Requests are counted per method and version. Thread-safe: tests configure it while the
// program under test runs.
//
// Reach it directly as LocalUrl(version) (https://localhost:PORT/...), or with the real host name
// (RealUrl) through a ConnectProxy that routes the storage host to port().
//
// Example:
//   e2e::FakeStorage storage;
//   storage.Publish("1.2.3", client_bytes);
//   storage.SetGets("1.2.3", {{.status = 503}, {.status = 503}, {}});  // Third GET succeeds.
//   ... run the program ...
//   EXPECT_EQ(storage.Count("GET", "1.2.3"), 3);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/https_server.h"

namespace e2e {

class FakeStorage {
 public:
  // The form of the digest header in a reply.
  enum class DigestHeader {
    kLowerCase,  // The digest in lower-case hexadecimal, once.
    kUpperCase,  // The digest in upper-case hexadecimal.
    kTwice,      // The header twice, both with the right value.
    kEmpty,      // The header with an empty value.
    kMissing,    // No such header.
    kCustom,     // The header once, with HeadReply::custom_digest.
  };

  struct HeadReply {
    int status = 200;
    DigestHeader digest = DigestHeader::kLowerCase;
    std::string custom_digest;                            // For kCustom.
    std::string header_name = "X-Goog-Meta-Hash-Sha256";  // Its spelling (names are case-blind).
    bool announce_length = true;          // false: no Content-Length (the reply is chunked).
    std::optional<std::uint64_t> length;  // The Content-Length announced, when not the object's.
    // Run on the server's thread before the reply is sent, while the client waits for it.
    std::function<void()> before_reply;
  };

  enum class Body {
    kWhole,       // The published content.
    kCutShort,    // The full Content-Length announced, half the content sent, connection closed.
    kWrong,       // Content of the same length with other bytes.
    kStall,       // Half the content, then nothing for `stall_for`, then the connection closes.
    kCutChunked,  // Chunked (no Content-Length), half the content, closed without the last chunk.
    kEndless,     // Chunked, bytes other than the content, never ending (until the server stops).
    kDrip,        // The full Content-Length announced, one byte every `drip_every`.
    kExtra,       // The content and 8 bytes more, its Content-Length counting them.
    kNoLength,    // The content without a Content-Length, not chunked: the close ends it.
    kExtraNoLength,  // The content and 8 bytes more, without a Content-Length, not chunked.
    kLengthTooLong,  // The whole content, its Content-Length 100 bytes more, then closed.
  };

  struct GetReply {
    int status = 200;  // Other statuses send a short text body and no digest header.
    Body body = Body::kWhole;
    std::chrono::milliseconds stall_for{120000};
    std::chrono::milliseconds drip_every{500};  // For kDrip.
    // Answers with a redirect to itself, over and over: a client that limits redirects gets
    // no response. The hops do not count as further GETs of the list.
    bool redirect_loop = false;
  };

  explicit FakeStorage(HttpsServer::Options options = {});
  ~FakeStorage();
  FakeStorage(const FakeStorage&) = delete;
  FakeStorage& operator=(const FakeStorage&) = delete;

  int port() const { return server_.port(); }

  // Publishes `content` as the client binary of `version`, replacing an earlier one. `env`
  // defaults to the build's environment name.
  void Publish(const std::string& version, std::string content, const std::string& env = "");
  // Publishes a file's content, read from disk on every GET (for large objects). The file must
  // stay in place while the server may serve it.
  void PublishFile(const std::string& version, const std::string& path,
                   const std::string& env = "");

  // How HEAD requests of this version are answered (default: 200 with the lower-case digest).
  void SetHead(const std::string& version, HeadReply reply);
  // How the GET requests of this version are answered, in order; the last repeats.
  void SetGets(const std::string& version, std::vector<GetReply> replies);
  // The form of the redirects' Location.
  enum class Redirect {
    kRelative,     // The path alone.
    kAlternating,  // By turns an absolute URL on the host the request named (its Host header),
                   // from the first hop on, and the path alone.
    kToLoopback,   // An absolute URL on https://localhost:<port>, wherever the request came.
  };
  // Every request for this version first passes through `count` redirects (302) before it is
  // answered. A client that allows 10 redirects gives up at 11.
  void SetRedirects(const std::string& version, int count, Redirect form = Redirect::kRelative);
  // Sends bodies of this version at most this fast (0: as fast as possible).
  void SetRate(const std::string& version, size_t bytes_per_second);

  // Requests received with this method ("HEAD", "GET", "POST"), for one version or for all.
  int Count(const std::string& method, const std::string& version) const;
  int Count(const std::string& method) const;
  // The request targets (path and query, as sent) in the order they came.
  std::vector<std::string> Targets() const;

  // The published digest of a version, lower-case hexadecimal.
  std::string DigestOf(const std::string& version) const;

  // The object's path, for a version made of letters, digits, ".", "-" and "_" (which stands in
  // a URL unchanged); throws for any other, whose encoded form a test spells out itself.
  static std::string ObjectPath(const std::string& version, const std::string& env = "");
  // https://<build's storage host>/<path>: the URL the program requests.
  static std::string RealUrl(const std::string& version, const std::string& env = "");
  // https://localhost:<port>/<path>.
  std::string LocalUrl(const std::string& version, const std::string& env = "") const;

 private:
  struct Object;
  void serve(const httplib::Request& request, httplib::Response& response);
  // The object a request target names, its raw path decoded one segment at a time.
  std::shared_ptr<Object> find(const std::string& target, std::string* version);

  HttpsServer server_;
  mutable std::mutex mutex_;
  std::map<std::vector<std::string>, std::shared_ptr<Object>> objects_;  // By decoded segments.
  std::map<std::pair<std::string, std::string>, int> counts_;  // (method, version) -> requests.
  std::vector<std::string> targets_;
};

// The SHA-256 of bytes, lower-case hexadecimal.
std::string Sha256Hex(const std::string& bytes);

}  // namespace e2e
