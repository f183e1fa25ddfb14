#include <gtest/gtest.h>

#include "client/command/version/version.h"

namespace version {
namespace {

TEST(HandleMessage, RepliesWithTheUnsetVersionText) {
  Version message;
  message.Command = "version";
  message.Expected = "2.0.0";
  context::Context ctx{env::Env{}, "/nowhere"};
  ctx.Env.Version = "1.0.0";
  VersionResponse reply = message.HandleMessage(ctx);
  EXPECT_EQ(reply.Version, "");
  EXPECT_EQ(EncodeVersionResponse(reply), R"({"version":""})");
}

}  // namespace
}  // namespace version
