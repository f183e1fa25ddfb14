// What the errors of libcurl's requests are, beside the system's: libcurl numbers its time-out
// 28, as errno numbers a full disk (ENOSPC), and each must still read as what it is.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/stream.h"
#include "platform/fs/fs.h"
#include "platform/net/http.h"

namespace platform::http {
namespace {

using std::chrono::milliseconds;

// A TCP socket on a loopback port of its own, listening (the connections wait, unanswered, in
// its backlog) or not (they are refused).
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    if (listening) EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~LoopbackPort() { ::close(fd_); }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

Error FetchError(const std::string& url) {
  Request request;
  request.url = url;
  request.connect_timeout = milliseconds(5000);
  request.stall_timeout = milliseconds(300);
  auto response = Fetch(request);
  EXPECT_FALSE(response);
  return response ? Error{"a response"} : response.error();
}

TEST(ErrorKinds, AFullDiskIsNoTimeOutAndEachFailureIsOnlyWhatItIs) {
  auto full = OpenFile("/dev/full", OpenMode::kWriteTruncate);
  ASSERT_TRUE(full) << full.error().text;
  auto written = WriteAll(full->Get(), "a byte too many");
  ASSERT_FALSE(written);
  const Error full_disk = written.error();

  LoopbackPort silent(true);
  LoopbackPort closed(false);
  struct Case {
    const char* what;
    Error error;
    long system_code;
    bool timed_out;
    bool connect_failed;
  };
  const Case cases[] = {
      {"a write to a full disk", full_disk, ENOSPC, false, false},
      {"the system's error of the same number as libcurl's time-out", SystemError(28, "x"), 28,
       false, false},
      {"a server that never answers", FetchError(silent.Url()), 0, true, false},
      {"a port that refuses", FetchError(closed.Url()), 0, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.SystemCode(), c.system_code) << c.what << ": " << c.error.text;
    EXPECT_EQ(TimedOut(c.error), c.timed_out) << c.what << ": " << c.error.text;
    EXPECT_EQ(ConnectFailed(c.error), c.connect_failed) << c.what << ": " << c.error.text;
    EXPECT_FALSE(ProxyRefused(c.error)) << c.what;
  }
}

}  // namespace
}  // namespace platform::http
