#include "client/helper/systemproxy/route.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/sys/crypto.h"
#include "platform/sys/registry.h"
#include "tests/scoped_env.h"
#include "tests/temp_dir.h"

namespace systemproxy {
namespace {

// WinHTTP's form of an answer on Windows ("a:1;b:2"), Wine's (the first proxy alone), and the
// script's own form, which either may pass through.
TEST(ScriptProxies, EachProxyInItsOrderAndDirectWhereItStands) {
  using List = std::vector<std::string>;
  struct Case {
    const char* answer;
    List proxies;
  };
  for (const Case& c : {
           Case{"", {""}},
           Case{"127.0.0.1:3128", {"http://127.0.0.1:3128"}},
           Case{"a:1;b:2", {"http://a:1", "http://b:2"}},
           Case{"a:1 b:2", {"http://a:1", "http://b:2"}},
           Case{"PROXY a:1; DIRECT", {"http://a:1", ""}},
           Case{"DIRECT; PROXY a:1", {"", "http://a:1"}},
           Case{"proxy a:1;  proxy  b:2 ;", {"http://a:1", "http://b:2"}},
           Case{"HTTP a", {"http://a:80"}},
           Case{"http://a:8080", {"http://a:8080"}},
           // Kinds this program cannot use are left out; nothing left is DIRECT.
           Case{"SOCKS s:1080; PROXY a:1", {"http://a:1"}},
           Case{"HTTPS h:443", {""}},
           Case{"SOCKS5 s:1; DIRECT", {""}},
           // An address that is no proxy value (credentials, another scheme) is left out.
           Case{"u:p@a:1;b:2", {"http://b:2"}},
           Case{"PROXY", {""}},
       }) {
    EXPECT_EQ(scriptProxies(c.answer), c.proxies) << c.answer;
  }
}

std::string ConnectionBlob(std::uint32_t flags, const std::string& script) {
  std::string out;
  auto dword = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  dword(0x46);
  dword(3);
  dword(flags);
  const std::string none;
  for (const std::string* text : {&none, &none, &script}) {
    dword(static_cast<std::uint32_t>(text->size()));
    out += *text;
  }
  return out;
}

// Where a script comes from: AutoConfigURL first, then the script of DefaultConnectionSettings
// when its flag is on; detection when its flag is on.
TEST(AutomaticConfigurationRead, TheScriptAndWhereItCameFromAndDetection) {
  testing_support::ScopedTempDir store;
  testing_support::ScopedEnv env({{"CORVADESK_REGISTRY_DIR", store.path()}});
  using platform::registry::Key;
  using platform::registry::Root;
  const std::string key_path = "Software\\CorvadeskUnitTest\\" + platform::NewUuid().value_or("x");
  struct Case {
    const char* name;
    std::optional<std::string> auto_config_url;
    std::optional<std::string> blob;
    std::string script_url;
    std::string script_from;
    bool detect;
  };
  for (const Case& c : {
           Case{"nothing", std::nullopt, std::nullopt, "", "", false},
           Case{"Windows' default: detection", std::nullopt, ConnectionBlob(0x09, ""), "", "",
                true},
           Case{"AutoConfigURL first", "http://a/p.pac", ConnectionBlob(0x0d, "http://b/p.pac"),
                "http://a/p.pac", "AutoConfigURL", true},
           Case{"the blob's script", "", ConnectionBlob(0x05, "http://b/p.pac"), "http://b/p.pac",
                "DefaultConnectionSettings", false},
           Case{"the blob's script flag off", std::nullopt, ConnectionBlob(0x01, "http://b/p.pac"),
                "", "", false},
       }) {
    SCOPED_TRACE(c.name);
    {
      auto key = Key::CreateOrOpen(Root::kCurrentUser, key_path, nullptr);
      ASSERT_TRUE(key.has_value());
      if (c.auto_config_url) {
        ASSERT_TRUE(key->SetString("AutoConfigURL", *c.auto_config_url));
      }
      if (c.blob) {
        auto sub = Key::CreateOrOpen(Root::kCurrentUser, key_path + "\\Connections", nullptr);
        ASSERT_TRUE(sub.has_value());
        ASSERT_TRUE(sub->SetBinary("DefaultConnectionSettings", *c.blob));
      }
    }
    AutomaticConfiguration got = readAutomaticConfiguration(key_path);
    EXPECT_EQ(got.script_url, c.script_url);
    EXPECT_EQ(got.script_from, c.script_from);
    EXPECT_EQ(got.detect, c.detect);
    EXPECT_EQ(got.any(), !c.script_url.empty() || c.detect);
    (void)platform::registry::DeleteKey(Root::kCurrentUser, key_path + "\\Connections");
    (void)platform::registry::DeleteKey(Root::kCurrentUser, key_path);
  }
  (void)platform::registry::DeleteKey(Root::kCurrentUser, "Software\\CorvadeskUnitTest");
}

}  // namespace
}  // namespace systemproxy
