#include "client/helper/systemproxy/selection.h"

#include <gtest/gtest.h>

#include "platform/process/environ.h"
#include "tests/scoped_env.h"

namespace systemproxy {
namespace {

struct SelectionCase {
  const char* name;
  ProxyEnvironment environment;
  std::string url;
  std::string proxy;  // Expected: "" direct, "!" an error.
};

class Selection : public testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, ChoosesTheProxy) {
  const SelectionCase& c = GetParam();
  auto proxy = ProxyForUrl(c.environment, c.url);
  if (c.proxy == "!") {
    EXPECT_FALSE(proxy.has_value()) << *proxy;
  } else {
    ASSERT_TRUE(proxy.has_value()) << proxy.error().Text();
    EXPECT_EQ(*proxy, c.proxy);
  }
}

const std::string kUrl = "https://storage.example.com/tav-resources/x";

INSTANTIATE_TEST_SUITE_P(
    Table, Selection,
    testing::Values(
        SelectionCase{"NoVariablesDirect", {}, kUrl, ""},
        SelectionCase{"HttpsProxy", {.https_proxy = "http://p:3128"}, kUrl, "http://p:3128"},
        SelectionCase{
            "HttpsWinsOverHttp", {.http_proxy = "a:1", .https_proxy = "b:2"}, kUrl, "http://b:2"},
        SelectionCase{"HttpsFallsBackToHttp", {.http_proxy = "a:80"}, kUrl, "http://a:80"},
        SelectionCase{"HttpUrlIgnoresHttpsProxy", {.https_proxy = "b:2"}, "http://h/x", ""},
        SelectionCase{
            "HostPortIsHttpProxy", {.https_proxy = "10.0.0.1:8080"}, kUrl, "http://10.0.0.1:8080"},
        SelectionCase{
            "NoPortMeans80", {.https_proxy = "http://proxy.corp/"}, kUrl, "http://proxy.corp:80"},
        SelectionCase{"SchemeAndHostAnyCase",
                      {.https_proxy = "HTTP://Proxy.Corp:1"},
                      kUrl,
                      "http://proxy.corp:1"},
        SelectionCase{"Ipv6Proxy", {.https_proxy = "[::1]:3128"}, kUrl, "http://[::1]:3128"},
        SelectionCase{"SocksRefused", {.https_proxy = "socks5://p:1080"}, kUrl, "!"},
        SelectionCase{"HttpsProxyRefused", {.https_proxy = "https://p:443"}, kUrl, "!"},
        SelectionCase{"CredentialsRefused", {.https_proxy = "http://u:pw@p:1"}, kUrl, "!"},
        SelectionCase{"BadPortRefused", {.https_proxy = "p:99999"}, kUrl, "!"},
        SelectionCase{"LocalhostDirect", {.https_proxy = "p:1"}, "https://localhost:8443/x", ""},
        SelectionCase{"LoopbackV4Direct", {.https_proxy = "p:1"}, "https://127.0.0.2/x", ""},
        SelectionCase{"LoopbackV6Direct", {.https_proxy = "p:1"}, "https://[::1]:443/x", ""},
        SelectionCase{"NotLoopback", {.https_proxy = "p:1"}, "https://128.0.0.1/x", "http://p:1"},
        SelectionCase{"NoProxyStar", {.https_proxy = "p:1", .no_proxy = "*"}, kUrl, ""},
        SelectionCase{
            "NoProxyExact", {.https_proxy = "p:1", .no_proxy = "storage.example.com"}, kUrl, ""},
        SelectionCase{"NoProxyParent", {.https_proxy = "p:1", .no_proxy = "example.com"}, kUrl, ""},
        SelectionCase{
            "NoProxyLeadingDot", {.https_proxy = "p:1", .no_proxy = ".example.com"}, kUrl, ""},
        SelectionCase{"NoProxyDotMatchesItself",
                      {.https_proxy = "p:1", .no_proxy = ".example.com"},
                      "https://example.com/",
                      ""},
        SelectionCase{"NoProxyCaseAndSpaces",
                      {.https_proxy = "p:1", .no_proxy = " a.b , EXAMPLE.com "},
                      kUrl,
                      ""},
        SelectionCase{
            "NoProxyPortIgnored", {.https_proxy = "p:1", .no_proxy = "example.com:8080"}, kUrl, ""},
        SelectionCase{"NoProxyUrlPortIgnored",
                      {.https_proxy = "p:1", .no_proxy = "example.com"},
                      "https://example.com:8443/",
                      ""},
        SelectionCase{"NoProxyNotASuffixMatch",
                      {.https_proxy = "p:1", .no_proxy = "ample.com"},
                      kUrl,
                      "http://p:1"},
        SelectionCase{"NoProxyOtherWildcardsLiteral",
                      {.https_proxy = "p:1", .no_proxy = "*.example.com"},
                      kUrl,
                      "http://p:1"},
        SelectionCase{"NoProxyWindowsLocalMarkerMeansNothing",
                      {.https_proxy = "p:1", .no_proxy = "<local>"},
                      "https://intranet/x",
                      "http://p:1"},
        SelectionCase{"NoProxyAddressExact",
                      {.https_proxy = "p:1", .no_proxy = "10.1.2.3"},
                      "https://10.1.2.3/",
                      ""},
        SelectionCase{"NoProxyAddressHasNothingUnder",
                      {.https_proxy = "p:1", .no_proxy = "2.3"},
                      "https://10.1.2.3/",
                      "http://p:1"},
        SelectionCase{"NoProxyOtherHost",
                      {.https_proxy = "p:1", .no_proxy = "other.com,"},
                      kUrl,
                      "http://p:1"}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

TEST(ReadProxyEnvironment, TakesNamesInAnyCaseAndSkipsEmptyValues) {
  testing_support::ScopedEnv none({{"HTTP_PROXY", std::nullopt},
                                   {"http_proxy", std::nullopt},
                                   {"HTTPS_PROXY", std::nullopt},
                                   {"https_proxy", std::nullopt},
                                   {"NO_PROXY", std::nullopt},
                                   {"no_proxy", std::nullopt},
                                   {"Https_Proxy", std::nullopt}});
  testing_support::ScopedEnv set({{"http_proxy", "lower:1"},
                                  {"HTTPS_PROXY", ""},
                                  {"Https_Proxy", "mixed:2"},
                                  {"NO_PROXY", "a,b"}});
  ProxyEnvironment environment = ReadProxyEnvironment();
  EXPECT_EQ(environment.http_proxy, "lower:1");
  EXPECT_EQ(environment.https_proxy, "mixed:2");
  EXPECT_EQ(environment.no_proxy, "a,b");
}

}  // namespace
}  // namespace systemproxy
