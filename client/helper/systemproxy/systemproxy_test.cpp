#include "client/helper/systemproxy/systemproxy.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/process/environ.h"
#include "platform/sys/crypto.h"
#include "platform/sys/registry.h"
#include "tests/log_capture.h"
#include "tests/scoped_env.h"
#include "tests/temp_dir.h"

namespace systemproxy {
namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

struct VariablesCase {
  const char* name;
  InternetSettings settings;
  Variables variables;
};

class ProxyVariables : public testing::TestWithParam<VariablesCase> {};

TEST_P(ProxyVariables, FollowTheSettings) {
  EXPECT_EQ(proxyVariables(GetParam().settings), GetParam().variables);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyVariables,
    testing::Values(
        VariablesCase{"Off", {0, "host:3128", "a;b"}, {}},
        VariablesCase{"OneAddressForEveryScheme",
                      {1, "host:3128", ""},
                      {{"http_proxy", "host:3128"}, {"https_proxy", "host:3128"}}},
        VariablesCase{"AnyNonZeroIsOn",
                      {7, "host:3128", ""},
                      {{"http_proxy", "host:3128"}, {"https_proxy", "host:3128"}}},
        VariablesCase{"PerScheme",
                      {1, "http=a:80;https=b:443;ftp=c:21", ""},
                      {{"http_proxy", "a:80"}, {"https_proxy", "b:443"}}},
        VariablesCase{"HttpOnly", {1, "http=a:80", ""}, {{"http_proxy", "a:80"}}},
        VariablesCase{"LaterItemReplacesEarlier",
                      {1, "https=b:1;http=a:80;https=b:2", ""},
                      {{"http_proxy", "a:80"}, {"https_proxy", "b:2"}}},
        VariablesCase{"SchemeBeatsEveryScheme",
                      {1, "all:1;https=b:2", ""},
                      {{"http_proxy", "all:1"}, {"https_proxy", "b:2"}}},
        VariablesCase{"LaterEverySchemeReplacesEarlier",
                      {1, "x:1;y:2", ""},
                      {{"http_proxy", "y:2"}, {"https_proxy", "y:2"}}},
        VariablesCase{"EmptyItemsSkipped", {1, ";;https=b:2;;", ""}, {{"https_proxy", "b:2"}}},
        VariablesCase{"SplitAtTheFirstEquals", {1, "https=b=c:2", ""}, {{"https_proxy", "b=c:2"}}},
        VariablesCase{"SchemeNamesAnyCase", {1, "HTTPS=b:2", ""}, {{"https_proxy", "b:2"}}},
        VariablesCase{"ItemWithoutAddressNamesNothing",
                      {1, "https=;http=a:80", ""},
                      {{"http_proxy", "a:80"}}},
        VariablesCase{
            "OverrideSemicolonsToCommas",
            {1, "host:1", "a;b;<local>"},
            {{"http_proxy", "host:1"}, {"https_proxy", "host:1"}, {"no_proxy", "a,b,<local>"}}},
        VariablesCase{"OverrideWithoutServer", {1, "", "a;b"}, {{"no_proxy", "a,b"}}},
        VariablesCase{"EmptyServerAndOverride", {1, "", ""}, {}}),
    [](const testing::TestParamInfo<VariablesCase>& info) { return info.param.name; });

// The real registry under Wine, the stand-in elsewhere: a key of the test's own.
class OverrideEnv : public testing::Test {
 protected:
  void SetUp() override {
    key_ = "Software\\CorvadeskUnitTest\\" + platform::NewUuid().value_or("x");
  }
  void TearDown() override {
    (void)platform::registry::DeleteKey(platform::registry::Root::kCurrentUser, key_);
    (void)platform::registry::DeleteKey(platform::registry::Root::kCurrentUser,
                                        "Software\\CorvadeskUnitTest");
  }
  platform::registry::Key MakeKey() {
    bool existed = false;
    auto key = platform::registry::Key::CreateOrOpen(platform::registry::Root::kCurrentUser, key_,
                                                     &existed);
    EXPECT_TRUE(key.has_value());
    return std::move(*key);
  }

  testing_support::ScopedTempDir store_;
  // The stand-in's store in the test's folder, and none of the proxy variables set.
  testing_support::ScopedEnv env_{{{"CORVADESK_REGISTRY_DIR", store_.path()},
                                   {"http_proxy", std::nullopt},
                                   {"https_proxy", std::nullopt},
                                   {"no_proxy", std::nullopt},
                                   {"HTTP_PROXY", std::nullopt},
                                   {"HTTPS_PROXY", std::nullopt},
                                   {"NO_PROXY", std::nullopt}}};
  std::string key_;
};

TEST_F(OverrideEnv, WritesTheVariablesReplacingAnyCase) {
  platform::registry::Key key = MakeKey();
  ASSERT_TRUE(key.SetDword("ProxyEnable", 1).has_value());
  ASSERT_TRUE(key.SetString("ProxyServer", "http=a:80;https=b:443;ftp=c:21").has_value());
  ASSERT_TRUE(key.SetString("ProxyOverride", "x.corp;<local>").has_value());
  platform::SetEnv("HTTP_PROXY", "old:1");
  overrideEnvFromKey(key_);
  EXPECT_EQ(platform::GetEnv("http_proxy").value_or("-"), "a:80");
  EXPECT_EQ(platform::GetEnv("https_proxy").value_or("-"), "b:443");
  EXPECT_EQ(platform::GetEnv("no_proxy").value_or("-"), "x.corp,<local>");
  // No spelling of the name keeps the old value.
  EXPECT_EQ(platform::GetEnv("HTTP_PROXY").value_or("a:80"), "a:80");
}

TEST_F(OverrideEnv, LeavesTheEnvironmentAloneWhenOffOrUnreadable) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> enable;
    std::optional<std::string> enable_as_text;  // ProxyEnable of the wrong type.
    bool server_as_dword = false;               // ProxyServer of the wrong type.
  };
  for (const Case& c : {Case{"Off", 0, std::nullopt}, Case{"Missing", std::nullopt, std::nullopt},
                        Case{"EnableOfAnotherType", std::nullopt, "1"},
                        Case{"ServerOfAnotherType", 1, std::nullopt, true}}) {
    SCOPED_TRACE(c.name);
    {
      platform::registry::Key key = MakeKey();
      if (c.enable) {
        ASSERT_TRUE(key.SetDword("ProxyEnable", *c.enable).has_value());
      }
      if (c.enable_as_text) {
        ASSERT_TRUE(key.SetString("ProxyEnable", *c.enable_as_text).has_value());
      }
      if (c.server_as_dword) {
        ASSERT_TRUE(key.SetDword("ProxyServer", 3128).has_value());
      } else
        ASSERT_TRUE(key.SetString("ProxyServer", "host:3128").has_value());
    }
    platform::SetEnv("HTTP_PROXY", "user:1");
    overrideEnvFromKey(key_);
    EXPECT_EQ(platform::GetEnv("HTTP_PROXY").value_or("-"), "user:1");
    EXPECT_FALSE(platform::GetEnv("https_proxy").has_value());
    (void)platform::registry::DeleteKey(platform::registry::Root::kCurrentUser, key_);
  }
  // No key at all.
  overrideEnvFromKey(key_ + "\\Missing");
  EXPECT_EQ(platform::GetEnv("HTTP_PROXY").value_or("-"), "user:1");
}

// A DefaultConnectionSettings value as Windows writes it: version, counter, flags, then the
// proxy server, the bypass list and the script's URL, each with its length; more follows.
std::string ConnectionBlob(std::uint32_t flags, const std::string& server,
                           const std::string& bypass, const std::string& script) {
  std::string out;
  auto dword = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  dword(0x46);
  dword(7);
  dword(flags);
  for (const std::string* text : {&server, &bypass, &script}) {
    dword(static_cast<std::uint32_t>(text->size()));
    out += *text;
  }
  dword(0);
  out += std::string(28, '\0');
  return out;
}

TEST(ConnectionSettings, TheAutoDetectFlagAndTheScriptWhenItsFlagIsOn) {
  struct Case {
    const char* name;
    std::string bytes;
    bool auto_detect;
    std::string script;
  };
  const std::string full = ConnectionBlob(0x0f, "p:80", "<local>", "http://pac.corp/p.pac");
  for (const Case& c : {
           Case{"both", full, true, "http://pac.corp/p.pac"},
           Case{"detect only", ConnectionBlob(0x09, "", "", ""), true, ""},
           Case{"script flag off", ConnectionBlob(0x03, "p:80", "", "http://pac/p"), false, ""},
           Case{"script with its NUL",
                ConnectionBlob(0x05, "", "", std::string("http://a/b\0", 11)), false, "http://a/b"},
           Case{"flags only", full.substr(0, 12), true, ""},
           Case{"cut inside the script", full.substr(0, full.find("http") + 4), true, ""},
           Case{"too short for flags", full.substr(0, 11), false, ""},
           Case{"nothing", "", false, ""},
       }) {
    ConnectionSettings got = parseConnectionSettings(c.bytes);
    EXPECT_EQ(got.auto_detect, c.auto_detect) << c.name;
    EXPECT_EQ(got.script_url, c.script) << c.name;
  }
}

TEST_F(OverrideEnv, AnAutomaticConfigurationIsLoggedAsUnusedAndChangesNothing) {
  const std::string line =
      "level=info msg=\"The Internet settings name an automatic proxy configuration, which is not "
      "used (only the static proxy is): ";
  const std::string connections = key_ + "\\Connections";
  struct Case {
    const char* name;
    std::optional<std::string> auto_config_url;
    std::optional<std::string> blob;
    std::string named;  // Empty: no line.
  };
  for (const Case& c : {
           Case{"none", std::nullopt, std::nullopt, ""},
           Case{"all three", "http://wpad.corp/proxy.pac",
                ConnectionBlob(0x0d, "", "", "http://pac.corp/p.pac"),
                "AutoConfigURL http://wpad.corp/proxy.pac, the configuration script "
                "http://pac.corp/p.pac of DefaultConnectionSettings, automatic detection"},
           Case{"direct only", "", ConnectionBlob(0x01, "", "", "http://pac.corp/p.pac"), ""},
           Case{"detection only", std::nullopt, ConnectionBlob(0x09, "", "", ""),
                "automatic detection"},
       }) {
    SCOPED_TRACE(c.name);
    {
      platform::registry::Key key = MakeKey();
      ASSERT_TRUE(key.SetDword("ProxyEnable", 1).has_value());
      ASSERT_TRUE(key.SetString("ProxyServer", "host:3128").has_value());
      if (c.auto_config_url) {
        ASSERT_TRUE(key.SetString("AutoConfigURL", *c.auto_config_url));
      }
      if (c.blob) {
        auto sub = platform::registry::Key::CreateOrOpen(platform::registry::Root::kCurrentUser,
                                                         connections, nullptr);
        ASSERT_TRUE(sub.has_value());
        ASSERT_TRUE(sub->SetBinary("DefaultConnectionSettings", *c.blob));
      }
    }
    testing_support::LogCapture log;
    logUnusedAutomaticConfiguration(key_);
    overrideEnvFromKey(key_);
    EXPECT_EQ(log.Lines(), c.named.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{line + c.named + "\" "});
    EXPECT_EQ(platform::GetEnv("https_proxy").value_or("-"), "host:3128");
    (void)platform::registry::DeleteKey(platform::registry::Root::kCurrentUser, connections);
    (void)platform::registry::DeleteKey(platform::registry::Root::kCurrentUser, key_);
    platform::UnsetEnv("http_proxy");
    platform::UnsetEnv("https_proxy");
  }
}

}  // namespace
}  // namespace systemproxy
