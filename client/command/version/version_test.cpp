#include "client/command/version/version.h"

#include <gtest/gtest.h>

namespace version {
namespace {

TEST(DecodeVersion, FollowsTheKeyAndTypeRules) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t id;
    const char* command;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"id":7,"contextId":"c","command":"version","expected":"1.2"})", true, 7, "version",
       "1.2"},
      {R"({"Command":"version","EXPECTED":"3"})", true, 0, "version", "3"},
      // An exact key wins over a case-folded one only by coming later.
      {R"({"COMMAND":"a","command":"version"})", true, 0, "version", ""},
      {R"({"command":"version","payload":{"deep":[1,2,{"x":null}]},"expected":"1"})", true, 0,
       "version", "1"},
      {R"({"command":null,"id":null})", true, 0, "", ""},
      {"null", true, 0, "", ""},
      {R"({"id":-2147483648,"command":"v"})", true, -2147483647 - 1, "v", ""},
      {R"({"id":2147483647})", true, 2147483647, "", ""},
      {R"(  {"command":"version"}  )", true, 0, "version", ""},
      {R"({"id":2147483648})", false, 0, "", ""},
      {R"({"id":-2147483649})", false, 0, "", ""},
      {R"({"id":1.5})", false, 0, "", ""},
      {R"({"id":1e2})", false, 0, "", ""},
      {R"({"id":"7"})", false, 0, "", ""},
      {R"({"command":7})", false, 0, "", ""},
      {R"({"expected":["1"]})", false, 0, "", ""},
      {R"({"command":"version"} {})", false, 0, "version", ""},
      {R"({"command":"version")", false, 0, "", ""},
      {R"([])", false, 0, "", ""},
      {R"("version")", false, 0, "", ""},
      {"", false, 0, "", ""},
      {"\xff", false, 0, "", ""},
      {"-3333333333333333332333333E333333333333333322", false, 0, "", ""},
      {R"({"payload":1e999999})", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Version v;
    Status decoded = DecodeVersion(c.text, v);
    EXPECT_EQ(decoded.has_value(), c.ok) << (decoded ? "" : decoded.error().text);
    if (!c.ok) {
      EXPECT_FALSE(decoded.error().text.empty());
      continue;
    }
    EXPECT_EQ(v.Id, c.id);
    EXPECT_EQ(v.Command, c.command);
    EXPECT_EQ(v.Expected, c.expected);
  }
}

TEST(DecodeVersion, EmptyInputSaysSo) {
  Version v;
  Status decoded = DecodeVersion("", v);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().text, "unexpected end of JSON input");
}

// An error quotes only the start of a long token, so that it stays one short line.
TEST(DecodeVersion, ErrorTextStaysShortForAHugeToken) {
  Version v;
  Status decoded =
      DecodeVersion(R"({"command":"version","x":)" + std::string(1 << 20, '9') + "e999}", v);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().text, "number overflow at byte 26: " + std::string(64, '9') + "...");
}

// Only the top-level members are looked at, whatever the rest holds: many keys, deep and wide
// values, fields of the same names further in.
TEST(DecodeVersion, ReadsOnlyTheTopLevelOfALargeMessage) {
  std::string text = "{";
  for (int i = 0; i < 200000; ++i) text += "\"k" + std::to_string(i) + "\":{\"command\":1},";
  text += R"("payload":)" + std::string(9999, '[') + std::string(9999, ']');
  text += R"(,"Command":"version","expected":"4"})";
  Version v;
  ASSERT_TRUE(DecodeVersion(text, v).has_value());
  EXPECT_EQ(v.Command, "version");
  EXPECT_EQ(v.Expected, "4");
}

TEST(EncodeVersionResponse, WritesTheVersionKey) {
  EXPECT_EQ(EncodeVersionResponse({"1.0.0"}), R"({"version":"1.0.0"})");
}

}  // namespace
}  // namespace version
