#include "platform/sys/crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace platform {
namespace {

TEST(Digest, KnownValuesWholeAndInPieces) {
  struct Case {
    Digest::Kind kind;
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {Digest::Kind::kSha256, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Digest::Kind::kSha256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Digest::Kind::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {Digest::Kind::kMd5, "The quick brown fox jumps over the lazy dog",
       "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const Case& c : cases) {
    Digest whole(c.kind);
    whole.Update(c.input.data(), c.input.size());
    EXPECT_EQ(whole.HexDigest(), c.hex);
    Digest pieces(c.kind);
    for (char ch : c.input) pieces.Update(&ch, 1);
    EXPECT_EQ(pieces.HexDigest(), c.hex);
  }
}

TEST(NewUuid, IsVersion4TextAndFresh) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto uuid = NewUuid();
    ASSERT_TRUE(uuid.has_value());
    EXPECT_TRUE(std::regex_match(*uuid, form)) << *uuid;
    seen.insert(*uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace platform
