// The registry as the program uses it: the real one on Windows (under Wine in the suite's own
// prefix), the stand-in on Linux. The same expectations hold for both.
#include "platform/sys/registry.h"

#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/process/environ.h"
#include "platform/sys/crypto.h"
#include "tests/scoped_env.h"
#include "tests/temp_dir.h"

namespace platform::registry {
namespace {

// A key path of its own for each test, below one test folder; the stand-in's store lives in a
// temporary folder, so that the user's home stays untouched.
class RegistryTest : public testing::Test {
 protected:
  void SetUp() override { base_ = "Software\\CorvadeskUnitTest\\" + NewUuid().value_or("x"); }
  void TearDown() override {
    for (Root root : {Root::kCurrentUser, Root::kLocalMachine}) {
      for (auto it = made_.rbegin(); it != made_.rend(); ++it) (void)DeleteKey(root, *it);
      (void)DeleteKey(root, base_);
      (void)DeleteKey(root, "Software\\CorvadeskUnitTest");
    }
  }
  // A path below the test's folder, remembered for the clean-up (deepest last).
  std::string Path(const std::string& relative) {
    made_.push_back(base_ + "\\" + relative);
    return made_.back();
  }

  testing_support::ScopedTempDir store_;
  testing_support::ScopedEnv store_env_{"CORVADESK_REGISTRY_DIR", store_.path()};
  std::string base_;
  std::vector<std::string> made_;
};

TEST_F(RegistryTest, CreateOrOpenTellsWhetherTheKeyExistedWhateverTheCase) {
  const std::string path = Path("Host");
  bool existed = true;
  ASSERT_TRUE(Key::CreateOrOpen(Root::kCurrentUser, path, &existed).has_value());
  EXPECT_FALSE(existed);
  ASSERT_TRUE(Key::CreateOrOpen(Root::kCurrentUser, path, &existed).has_value());
  EXPECT_TRUE(existed);
  const std::string upper = text::AsciiUppered(path);
  ASSERT_TRUE(Key::CreateOrOpen(Root::kCurrentUser, upper, &existed).has_value());
  EXPECT_TRUE(existed);
  // The other root is a store of its own.
  ASSERT_TRUE(Key::CreateOrOpen(Root::kLocalMachine, path, &existed).has_value());
  EXPECT_FALSE(existed);
}

TEST_F(RegistryTest, StringAndDwordValuesRoundTrip) {
  const std::string path = Path("Values");
  auto key = Key::CreateOrOpen(Root::kCurrentUser, path, nullptr);
  ASSERT_TRUE(key.has_value()) << key.error().text;

  auto missing = key->GetString("");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  const std::string odd = "C:\\Users\\\xc3\xbc ber\\a%20b\nnext line";
  ASSERT_TRUE(key->SetString("", odd).has_value());
  ASSERT_TRUE(key->SetString("Update_Url", "https://example.test/x").has_value());
  ASSERT_TRUE(key->SetString("update_url", "https://example.test/y").has_value());
  ASSERT_TRUE(key->SetDword("ProxyEnable", 1).has_value());
  ASSERT_TRUE(key->SetString("empty", "").has_value());

  auto reader = Key::OpenForQuery(Root::kCurrentUser, path);
  ASSERT_TRUE(reader.has_value()) << reader.error().text;
  EXPECT_EQ(reader->GetString("").value(), odd);
  EXPECT_EQ(reader->GetString("UPDATE_URL").value(), "https://example.test/y");
  EXPECT_EQ(reader->GetString("empty").value(), "");
  EXPECT_EQ(reader->GetDword("proxyenable").value(), 1u);
  EXPECT_FALSE(reader->GetDword("ProxyServer").value().has_value());
  // A value of the other type is an error, not a missing value.
  EXPECT_FALSE(reader->GetString("ProxyEnable").has_value());
  EXPECT_FALSE(reader->GetDword("update_url").has_value());
  // A key opened for querying cannot be written through.
  EXPECT_FALSE(reader->SetString("", "x").has_value());
  EXPECT_EQ(reader->GetString("").value(), odd);
}

TEST_F(RegistryTest, BinaryValuesRoundTripEveryByte) {
  const std::string path = Path("Binary");
  auto key = Key::CreateOrOpen(Root::kCurrentUser, path, nullptr);
  ASSERT_TRUE(key.has_value()) << key.error().text;
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += std::string("\0\n %", 4);
  ASSERT_TRUE(key->SetBinary("DefaultConnectionSettings", bytes).has_value());
  ASSERT_TRUE(key->SetBinary("Empty", "").has_value());
  ASSERT_TRUE(key->SetString("Text", "x").has_value());
  auto reader = Key::OpenForQuery(Root::kCurrentUser, path);
  ASSERT_TRUE(reader.has_value()) << reader.error().text;
  EXPECT_EQ(reader->GetBinary("defaultconnectionsettings").value(), bytes);
  EXPECT_EQ(reader->GetBinary("Empty").value(), "");
  EXPECT_FALSE(reader->GetBinary("Missing").value().has_value());
  // Of another type, either way.
  EXPECT_FALSE(reader->GetBinary("Text").has_value());
  EXPECT_FALSE(reader->GetString("Empty").has_value());
  EXPECT_FALSE(reader->SetBinary("Empty", "x").has_value());
}

TEST_F(RegistryTest, OpenForQueryFailsForAMissingKey) {
  EXPECT_FALSE(Key::OpenForQuery(Root::kCurrentUser, Path("Nowhere")).has_value());
}

TEST_F(RegistryTest, DeleteFailsForMissingKeysAndKeysWithSubKeys) {
  const std::string parent = Path("Parent");
  const std::string child = Path("Parent\\Child");
  ASSERT_TRUE(Key::CreateOrOpen(Root::kCurrentUser, child, nullptr).has_value());
  {
    auto key = Key::CreateOrOpen(Root::kCurrentUser, parent, nullptr);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(key->SetString("", "kept").has_value());
  }
  EXPECT_FALSE(DeleteKey(Root::kCurrentUser, parent).has_value());
  EXPECT_EQ(Key::OpenForQuery(Root::kCurrentUser, parent)->GetString("").value(), "kept");
  EXPECT_FALSE(DeleteKey(Root::kLocalMachine, child).has_value());

  EXPECT_TRUE(DeleteKey(Root::kCurrentUser, child).has_value());
  EXPECT_FALSE(DeleteKey(Root::kCurrentUser, child).has_value());
  EXPECT_TRUE(DeleteKey(Root::kCurrentUser, parent).has_value());
  EXPECT_FALSE(Key::OpenForQuery(Root::kCurrentUser, parent).has_value());
}

TEST_F(RegistryTest, KeyNamesWithCharactersThatFoldersCannotHold) {
  for (const std::string name : {"a/b", "..", ".", "%values", "with space", "\xc3\xa9t\xc3\xa9"}) {
    const std::string path = Path(name);
    bool existed = true;
    auto key = Key::CreateOrOpen(Root::kCurrentUser, path, &existed);
    ASSERT_TRUE(key.has_value()) << name << ": " << key.error().text;
    EXPECT_FALSE(existed) << name;
    ASSERT_TRUE(key->SetString("", name).has_value()) << name;
  }
  for (const std::string name : {"a/b", "..", ".", "%values", "with space", "\xc3\xa9t\xc3\xa9"}) {
    auto key = Key::OpenForQuery(Root::kCurrentUser, base_ + "\\" + name);
    ASSERT_TRUE(key.has_value()) << name;
    EXPECT_EQ(key->GetString("").value(), name);
  }
}

}  // namespace
}  // namespace platform::registry
