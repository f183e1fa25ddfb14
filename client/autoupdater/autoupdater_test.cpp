#include "client/autoupdater/autoupdater.h"

#include <gtest/gtest.h>

namespace autoupdater {
namespace {

TEST(ExitMessage, IsTheCodeNameUnderItsKeyWithoutSpaces) {
  const std::string body = EncodeExitMessage({exitcodes::String(exitcodes::CannotStartCommand)});
  EXPECT_EQ(body, R"({"bootstrapError":"CannotStartCommand"})");
  EXPECT_EQ(body.size(), 39u);
  EXPECT_EQ(EncodeExitMessage({exitcodes::String(static_cast<exitcodes::Code>(14))}),
            R"j({"bootstrapError":"Code(14)"})j");
}

TEST(InitVersionHandshake, ChecksInTheirOrderAndKeepsTheRecord) {
  struct Case {
    std::optional<std::string> message;
    exitcodes::Code code;
  };
  const Case cases[] = {
      {std::nullopt, exitcodes::CannotReadInitialVersionCommand},
      {"not json", exitcodes::CannotReadInitialVersionCommand},
      {R"({"command":"ping"})", exitcodes::InitialMessageNotVersionCommand},
      {R"({"command":"version"})", exitcodes::EmptyExpectedVersion},
      {R"({"command":"version","expected":"1.2.3","contextId":"c"})", exitcodes::Ok},
  };
  for (const Case& c : cases) {
    Handshake h = initVersionHandshake(c.message);
    EXPECT_EQ(h.code, c.code) << c.message.value_or("(none)");
  }
  Handshake h = initVersionHandshake(R"({"id":4,"command":"ping","expected":"9"})");
  EXPECT_EQ(h.version.Id, 4);
  EXPECT_EQ(h.version.Expected, "9");
}

}  // namespace
}  // namespace autoupdater
