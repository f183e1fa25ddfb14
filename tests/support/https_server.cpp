#include "tests/support/https_server.h"

#include <stdexcept>

namespace e2e {

HttpsServer::HttpsServer() : HttpsServer(Options{}) {}

HttpsServer::HttpsServer(Options options)
    : options_(options),
      server_((options.cert != nullptr ? *options.cert : SuiteServerCert()).cert_file.c_str(),
              (options.cert != nullptr ? *options.cert : SuiteServerCert()).key_file.c_str()) {
  if (!server_.is_valid()) throw std::runtime_error("HTTPS server: certificate not accepted");
  size_t threads = options_.threads;
  server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Small answers go out at once rather than waiting for more to send (Nagle).
  server_.set_tcp_nodelay(true);
  // The server waits this long for each request on a connection, the first one included: under
  // Wine a client's first certificate check lies between the handshake and its request, and on a
  // loaded machine it takes more than a second (a shorter wait reset such connections). Idle
  // connections still free their thread within seconds.
  server_.set_keep_alive_timeout(5);
  server_.set_read_timeout(std::chrono::seconds(10));
  server_.set_write_timeout(std::chrono::seconds(30));
}

HttpsServer::~HttpsServer() { Stop(); }

void HttpsServer::Handle(Handler handler) { handler_ = std::move(handler); }

void HttpsServer::Start() {
  auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
    if (!handler_) {
      response.status = 404;
      return;
    }
    // Wine's WinHTTP sends the absolute form (https://host:443/path) inside a proxy tunnel;
    // handlers see the path alone, as from any other client.
    if (request.path.rfind("https://", 0) == 0 || request.path.rfind("http://", 0) == 0) {
      httplib::Request copy = request;
      size_t slash = copy.path.find('/', copy.path.find("://") + 3);
      copy.path = slash == std::string::npos ? "/" : copy.path.substr(slash);
      handler_(copy, response);
      return;
    }
    handler_(request, response);
  };
  server_.Get(".*", dispatch);  // HEAD requests come here too.
  server_.Post(".*", dispatch);
  server_.Put(".*", dispatch);
  server_.Delete(".*", dispatch);
  server_.Options(".*", dispatch);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("HTTPS server: cannot bind a port on 127.0.0.1");
  listener_ = std::thread([this] {
    server_.listen_after_bind();
    listening_done_ = true;
  });
  watchdog_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    if (!stopped_cv_.wait_for(lock, options_.lifetime, [this] { return stopping_.load(); })) {
      lock.unlock();
      stopping_ = true;
      stopped_cv_.notify_all();
      server_.stop();
    }
  });
}

void HttpsServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_cv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  if (!listener_.joinable()) return;
  // A stop that comes before the accept loop has begun would be lost; repeat it until the loop
  // has ended.
  while (!listening_done_) {
    server_.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  listener_.join();
}

bool HttpsServer::SleepUnlessStopped(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stopped_cv_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

}  // namespace e2e
