#include "tests/support/storage_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "bootstrap/config.h"
#include "platform/base/text.h"
#include "platform/fs/fs.h"
#include "platform/sys/crypto.h"

namespace e2e {

namespace {

constexpr size_t kChunk = 64 * 1024;

std::string EnvOrDefault(const std::string& env) {
  return env.empty() ? config::kEnvironment : env;
}

std::string Upper(std::string_view text) { return platform::text::AsciiUppered(text); }

// The path of a request target as sent (origin form, also when the client sent the absolute
// form), without its query.
std::string RawPath(const std::string& target) {
  std::string path = target;
  if (size_t scheme = path.find("://"); scheme != std::string::npos && path[0] != '/') {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  return path.substr(0, path.find('?'));
}

// The segments of a raw path, each percent-decoded on its own; nothing for a malformed escape.
// Decoding segment by segment is what lets the fake tell a version sent as one correctly
// encoded segment from one sent bare: "1.0/x" or a "%2F" in place of "%252F" no longer names
// the same object, as it would after decoding the whole path.
std::optional<std::vector<std::string>> DecodedSegments(const std::string& raw_path) {
  std::vector<std::string> segments;
  if (raw_path.empty() || raw_path[0] != '/') return std::nullopt;
  size_t start = 1;
  while (true) {
    size_t end = raw_path.find('/', start);
    std::string_view piece(raw_path.data() + start,
                           (end == std::string::npos ? raw_path.size() : end) - start);
    std::string segment;
    for (size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] != '%') {
        segment += piece[i];
        continue;
      }
      if (i + 2 >= piece.size()) return std::nullopt;
      const auto byte = platform::text::ParseHex(piece.substr(i + 1, 2));
      if (!byte) return std::nullopt;
      segment += static_cast<char>(*byte);
      i += 2;
    }
    segments.push_back(std::move(segment));
    if (end == std::string::npos) return segments;
    start = end + 1;
  }
}

// The segments of a published object's path.
std::vector<std::string> ObjectSegments(const std::string& version, const std::string& env) {
  return {"tav-resources", env, version, "binary", "windows-386", "corvadesk.exe"};
}

// Whether a version stands in a URL unchanged.
bool Plain(const std::string& version) {
  return std::all_of(version.begin(), version.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
  platform::Digest digest(platform::Digest::Kind::kSha256);
  digest.Update(bytes.data(), bytes.size());
  return digest.HexDigest();
}

struct FakeStorage::Object {
  std::string version;
  std::string content;  // In memory, unless `file` is set.
  std::string file;     // Read from disk on every GET.
  uint64_t size = 0;
  std::string digest;  // Lower-case hexadecimal.
  HeadReply head;
  std::vector<GetReply> gets{GetReply{}};
  size_t gets_served = 0;  // GET requests answered so far (after redirects).
  int redirects = 0;
  Redirect redirect_form = Redirect::kRelative;
  size_t rate = 0;  // Bytes per second, 0: unlimited.
};

FakeStorage::FakeStorage(HttpsServer::Options options) : server_(options) {
  server_.Handle([this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  });
  server_.Start();
}

FakeStorage::~FakeStorage() { server_.Stop(); }

std::string FakeStorage::ObjectPath(const std::string& version, const std::string& env) {
  // The fake has no encoder of its own, which would agree with a wrong one: a test of another
  // version writes the encoded form that it expects.
  if (!Plain(version))
    throw std::invalid_argument("FakeStorage: a URL of version \"" + version +
                                "\" needs its encoded form spelt out by the test");
  return "/tav-resources/" + EnvOrDefault(env) + "/" + version +
         "/binary/windows-386/corvadesk.exe";
}

std::string FakeStorage::RealUrl(const std::string& version, const std::string& env) {
  return std::string("https://") + config::kStorageHost + ObjectPath(version, env);
}

std::string FakeStorage::LocalUrl(const std::string& version, const std::string& env) const {
  return "https://localhost:" + std::to_string(port()) + ObjectPath(version, env);
}

void FakeStorage::Publish(const std::string& version, std::string content, const std::string& env) {
  auto object = std::make_shared<Object>();
  object->version = version;
  object->digest = Sha256Hex(content);
  object->size = content.size();
  object->content = std::move(content);
  std::lock_guard lock(mutex_);
  objects_[ObjectSegments(version, EnvOrDefault(env))] = object;
}

void FakeStorage::PublishFile(const std::string& version, const std::string& path,
                              const std::string& env) {
  auto object = std::make_shared<Object>();
  object->version = version;
  object->file = path;
  platform::Digest digest(platform::Digest::Kind::kSha256);
  auto file = platform::OpenFile(path, platform::OpenMode::kRead);
  if (!file) throw std::runtime_error("FakeStorage: cannot open " + path);
  auto n = platform::DigestStream(digest, file->Get());
  if (!n) throw std::runtime_error("FakeStorage: cannot read " + path);
  object->size = *n;
  object->digest = digest.HexDigest();
  std::lock_guard lock(mutex_);
  objects_[ObjectSegments(version, EnvOrDefault(env))] = object;
}

std::shared_ptr<FakeStorage::Object> FakeStorage::find(const std::string& target,
                                                       std::string* version) {
  auto segments = DecodedSegments(RawPath(target));
  if (!segments) return nullptr;
  auto it = objects_.find(*segments);
  if (it == objects_.end()) return nullptr;
  *version = it->second->version;
  return it->second;
}

void FakeStorage::SetHead(const std::string& version, HeadReply reply) {
  std::lock_guard lock(mutex_);
  for (auto& [path, object] : objects_)
    if (object->version == version) object->head = reply;
}

void FakeStorage::SetGets(const std::string& version, std::vector<GetReply> replies) {
  if (replies.empty()) replies.push_back(GetReply{});
  std::lock_guard lock(mutex_);
  for (auto& [path, object] : objects_)
    if (object->version == version) object->gets = replies;
}

void FakeStorage::SetRedirects(const std::string& version, int count, Redirect form) {
  std::lock_guard lock(mutex_);
  for (auto& [path, object] : objects_) {
    if (object->version == version) {
      object->redirects = count;
      object->redirect_form = form;
    }
  }
}

void FakeStorage::SetRate(const std::string& version, size_t bytes_per_second) {
  std::lock_guard lock(mutex_);
  for (auto& [path, object] : objects_)
    if (object->version == version) object->rate = bytes_per_second;
}

int FakeStorage::Count(const std::string& method, const std::string& version) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find({method, version});
  return it == counts_.end() ? 0 : it->second;
}

int FakeStorage::Count(const std::string& method) const {
  std::lock_guard lock(mutex_);
  int total = 0;
  for (const auto& [key, n] : counts_)
    if (key.first == method) total += n;
  return total;
}

std::vector<std::string> FakeStorage::Targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::string FakeStorage::DigestOf(const std::string& version) const {
  std::lock_guard lock(mutex_);
  for (const auto& [path, object] : objects_)
    if (object->version == version) return object->digest;
  return "";
}

void FakeStorage::serve(const httplib::Request& request, httplib::Response& response) {
  std::shared_ptr<Object> object;
  std::string version;
  HeadReply head;
  GetReply get;
  int redirects = 0;
  Redirect redirect_form = Redirect::kRelative;
  size_t rate = 0;
  {
    std::lock_guard lock(mutex_);
    targets_.push_back(request.target);
    object = find(request.target, &version);
    ++counts_[{request.method, version}];
    if (object) {
      head = object->head;
      redirects = object->redirects;
      redirect_form = object->redirect_form;
      rate = object->rate;
    }
    int hop = request.has_param("hop") ? std::stoi(request.get_param_value("hop")) : 0;
    if (object && request.has_param("loop")) {
      get.redirect_loop = true;
    } else if (object && hop >= redirects && request.method == "GET") {
      get = object->gets[std::min(object->gets_served, object->gets.size() - 1)];
      ++object->gets_served;
    }
  }
  if (object && get.redirect_loop) {
    int n = request.has_param("loop") ? std::stoi(request.get_param_value("loop")) : 0;
    response.status = 302;
    response.set_header("Location", RawPath(request.target) + "?loop=" + std::to_string(n + 1));
    return;
  }
  if (!object || (request.method != "GET" && request.method != "HEAD")) {
    response.status = 404;
    response.set_content("No such object.", "text/plain");
    return;
  }
  int hop = request.has_param("hop") ? std::stoi(request.get_param_value("hop")) : 0;
  if (hop < redirects) {
    const std::string next = RawPath(request.target) + "?hop=" + std::to_string(hop + 1);
    std::string origin;
    if (redirect_form == Redirect::kToLoopback)
      origin = "https://localhost:" + std::to_string(port());
    else if (redirect_form == Redirect::kAlternating && hop % 2 == 0)
      origin = "https://" + request.get_header_value("Host");
    response.status = 302;
    response.set_header("Location", origin + next);
    return;
  }

  if (request.method == "HEAD" && head.before_reply) head.before_reply();
  const int status = request.method == "HEAD" ? head.status : get.status;
  response.status = status;
  if (status != 200) {
    // Statuses that carry no body by definition get none.
    if (status != 204 && status != 304 && status >= 200)
      response.set_content("Error " + std::to_string(status) + ".", "text/plain");
    return;
  }
  const std::string& digest = object->digest;
  switch (head.digest) {
    case DigestHeader::kLowerCase:
      response.set_header(head.header_name, digest);
      break;
    case DigestHeader::kUpperCase:
      response.set_header(head.header_name, Upper(digest));
      break;
    case DigestHeader::kTwice:
      response.headers.emplace(head.header_name, digest);
      response.headers.emplace(head.header_name, digest);
      break;
    case DigestHeader::kEmpty:
      response.headers.emplace(head.header_name, "");
      break;
    case DigestHeader::kMissing:
      break;
    case DigestHeader::kCustom:
      response.set_header(head.header_name, head.custom_digest);
      break;
  }

  const Body body = request.method == "HEAD" ? Body::kWhole : get.body;
  const uint64_t extra = body == Body::kExtra || body == Body::kExtraNoLength ? 8 : 0;
  const uint64_t announced_more = body == Body::kLengthTooLong ? 100 : 0;
  const uint64_t size = request.method == "HEAD" && head.length
                            ? *head.length
                            : object->size + extra + announced_more;
  const uint64_t cut = body == Body::kStall || body == Body::kCutShort || body == Body::kCutChunked
                           ? size / 2
                           : size - announced_more;
  const auto stall_for = get.stall_for;
  const auto drip_every = get.drip_every;
  // Large objects are read from disk piece by piece; the descriptor lives as long as the
  // provider, which httplib may copy.
  struct OpenFile {
    int fd = -1;
    ~OpenFile() {
      if (fd >= 0) close(fd);
    }
  };
  auto file = std::make_shared<OpenFile>();
  if (!object->file.empty()) file->fd = open(object->file.c_str(), O_RDONLY | O_CLOEXEC);
  // Up to `n` bytes of the content from `offset`, then the extra bytes.
  auto piece = [object, file, extra](uint64_t offset, size_t n) -> std::optional<std::string> {
    if (offset >= object->size && offset < object->size + extra)
      return std::string(static_cast<size_t>(std::min<uint64_t>(n, object->size + extra - offset)),
                         'x');
    if (offset >= object->size) return std::nullopt;
    n = static_cast<size_t>(std::min<uint64_t>(n, object->size - offset));
    if (object->file.empty()) return object->content.substr(offset, n);
    std::string chunk(n, '\0');
    ssize_t got = file->fd < 0 ? -1 : pread(file->fd, chunk.data(), n, static_cast<off_t>(offset));
    if (got <= 0) return std::nullopt;
    chunk.resize(static_cast<size_t>(got));
    return chunk;
  };

  const bool chunked = body == Body::kCutChunked || body == Body::kEndless ||
                       (request.method == "HEAD" && !head.announce_length);
  if (chunked) {
    response.set_chunked_content_provider(
        "application/octet-stream",
        [this, piece, cut, body, rate](size_t offset, httplib::DataSink& sink) {
          if (body == Body::kCutChunked && offset >= cut) return false;  // No last chunk.
          if (body != Body::kEndless && body != Body::kCutChunked && offset >= cut) {
            sink.done();
            return true;
          }
          size_t n = kChunk;
          if (body == Body::kCutChunked)
            n = static_cast<size_t>(std::min<uint64_t>(n, cut - offset));
          auto chunk = body == Body::kEndless ? std::optional<std::string>(std::string(n, 'e'))
                                              : piece(offset, n);
          if (!chunk) return false;
          if (rate > 0 &&
              !server_.SleepUnlessStopped(std::chrono::milliseconds(chunk->size() * 1000 / rate)))
            return false;
          if (!server_.SleepUnlessStopped(std::chrono::milliseconds(0))) return false;
          return sink.write(chunk->data(), chunk->size());
        });
    return;
  }
  if (body == Body::kNoLength || body == Body::kExtraNoLength) {
    response.set_content_provider(
        "application/octet-stream",
        [this, piece, size, rate](size_t offset, httplib::DataSink& sink) {
          if (offset >= size) {
            sink.done();
            return true;
          }
          auto chunk = piece(offset, kChunk);
          if (!chunk) return false;
          if (rate > 0 &&
              !server_.SleepUnlessStopped(std::chrono::milliseconds(chunk->size() * 1000 / rate)))
            return false;
          return sink.write(chunk->data(), chunk->size());
        });
    return;
  }
  // The provider runs on the server's thread after this handler returns; it holds the object.
  response.set_content_provider(
      size, "application/octet-stream",
      [this, piece, cut, body, stall_for, drip_every, rate](size_t offset, size_t length,
                                                            httplib::DataSink& sink) {
        if (offset >= cut) {
          if (body == Body::kStall) server_.SleepUnlessStopped(stall_for);
          return false;  // Closes the connection before the announced length.
        }
        size_t n = std::min<uint64_t>({length, kChunk, cut - offset});
        if (body == Body::kDrip) {
          n = 1;
          if (!server_.SleepUnlessStopped(drip_every)) return false;
        }
        auto chunk = piece(offset, n);
        if (!chunk) return false;
        if (body == Body::kWrong)
          for (char& c : *chunk) c = static_cast<char>(c ^ 0x5a);
        if (rate > 0 &&
            !server_.SleepUnlessStopped(std::chrono::milliseconds(chunk->size() * 1000 / rate)))
          return false;
        return sink.write(chunk->data(), chunk->size());
      });
}

}  // namespace e2e
