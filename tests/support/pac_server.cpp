#include "tests/support/pac_server.h"

#include <stdexcept>

namespace e2e {

PacServer::PacServer(std::string script, std::chrono::seconds lifetime)
    : script_(std::move(script)) {
  // As long as the suite's HTTPS server waits (https_server.cpp): a client's first request may
  // come late on a loaded machine.
  server_.set_keep_alive_timeout(5);
  server_.set_read_timeout(std::chrono::seconds(10));
  server_.Get("/proxy.pac", [this](const httplib::Request&, httplib::Response& response) {
    ++count_;
    response.set_content(script_, "application/x-ns-proxy-autoconfig");
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("PAC server: cannot bind a port on 127.0.0.1");
  listener_ = std::thread([this] {
    server_.listen_after_bind();
    listening_done_ = true;
  });
  watchdog_ = std::thread([this, lifetime] {
    const auto end = std::chrono::steady_clock::now() + lifetime;
    while (!stopping_ && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server_.stop();
  });
}

PacServer::~PacServer() {
  stopping_ = true;
  watchdog_.join();
  // A stop that comes before the accept loop has begun would be lost; repeat it until the loop
  // has ended.
  while (!listening_done_) {
    server_.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  listener_.join();
}

std::string PacServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/proxy.pac";
}

std::string PacServer::Answering(const std::string& answer) {
  return "function FindProxyForURL(url, host) {\n  return \"" + answer + "\";\n}\n";
}

}  // namespace e2e
