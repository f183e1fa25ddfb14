#include "platform/net/proxy.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

TEST(ParseProxy, PlainHttpProxiesInEveryFormTheSettingsWriteThem) {
  const std::pair<const char*, const char*> accepted[] = {
      {"http://proxy.example:3128", "proxy.example:3128"},
      {"HTTP://Proxy.Example:3128/", "proxy.example:3128"},
      {"proxy.example:3128", "proxy.example:3128"},
      {"  10.0.0.1:8080//\t", "10.0.0.1:8080"},
      {"http://proxy.example:3128/path", "proxy.example:3128"},
      {"proxy.corp", "proxy.corp:80"},
      {"proxy.corp:", "proxy.corp:80"},
      {"[::1]:3128", "[::1]:3128"},
      {"http://[FE80::1]", "[fe80::1]:80"},
      {"fe80::1", "[fe80::1]:80"},
      {"p:65535", "p:65535"},
  };
  for (const auto& [text, authority] : accepted) {
    auto got = ParseProxy(text);
    ASSERT_TRUE(got) << text << ": " << got.error().Text();
    EXPECT_EQ(got->Authority(), authority) << text;
    EXPECT_EQ(got->Url(), std::string("http://") + authority) << text;
  }
  EXPECT_EQ(ParseProxy("[::1]:3128")->host, "::1");
  const std::pair<const char*, const char*> refused[] = {
      {"socks5://proxy.example:1080",
       "proxy socks5://proxy.example:1080: only http proxies are supported"},
      {"https://proxy.example:443",
       "proxy https://proxy.example:443: only http proxies are supported"},
      {"http://user:secret@proxy.example:3128",
       "proxy http://user:secret@proxy.example:3128: proxy credentials are not supported"},
      {"http://", "proxy http://: no host"},
      {" :3128 ", "proxy :3128: no host"},
      {"[]:1", "proxy []:1: no host"},
      {"p:99999", "proxy p:99999: not a valid port"},
      {"p:0", "proxy p:0: not a valid port"},
      {"p:8o", "proxy p:8o: not a valid port"},
      {"p:-1", "proxy p:-1: not a valid port"},
  };
  for (const auto& [text, error] : refused) {
    auto got = ParseProxy(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().Text(), error);
  }
}

}  // namespace
}  // namespace platform::http
