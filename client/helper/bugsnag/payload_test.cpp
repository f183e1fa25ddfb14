#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/helper/bugsnag/bugsnag.h"

namespace bugsnag {
namespace {

Configuration TestConfiguration() {
  Configuration c;
  c.APIKey = "0123456789abcdef0123456789abcdef";
  c.ReleaseStage = "prod";
  c.AppVersion = "1.0.0";
  c.Hostname = "PC-01";
  return c;
}

TEST(Payload, HasTheShapeOfPayloadVersion2) {
  Event event;
  event.errorClass = "error";
  event.message = "disk \"full\"\n\\";
  event.stacktrace = {{"client/a.cpp", 42, "void f()", true}, {"/lib/libc.so.6", 0, "", false}};
  event.metaData = {{"metadata", {}},
                    {"device", {{"os", "windows"}, {"arch", "386"}}},
                    {"user", {{"email", ""}}}};
  const std::string expected =
      R"js({"apiKey":"0123456789abcdef0123456789abcdef",)js"
      R"js("notifier":{"name":"corvadesk-host","version":"1.0.0","url":"https://kelvra.com/corvadesk"},)js"
      R"js("events":[{"payloadVersion":"2",)js"
      R"js("exceptions":[{"errorClass":"error","message":"disk \"full\"\n\\","stacktrace":[)js"
      R"js({"file":"client/a.cpp","lineNumber":42,"method":"void f()","inProject":true},)js"
      R"js({"file":"/lib/libc.so.6","lineNumber":0,"method":"","inProject":false}]}],)js"
      R"js("severity":"warning","severityReason":{"type":"handledError"},"unhandled":false,)js"
      R"js("app":{"version":"1.0.0","releaseStage":"prod"},"device":{"hostname":"PC-01"},)js"
      R"js("metaData":{"metadata":{},"device":{"os":"windows","arch":"386"},"user":{"email":""}}}]})js";
  EXPECT_EQ(EncodePayload(TestConfiguration(), event), expected);
}

TEST(Payload, BuildIdGoesInTheAppTabAfterTheOthersAndOnlyWhenThereIsOne) {
  Event event;
  event.errorClass = "error";
  event.metaData = ReportMetaData({});
  Configuration with_id = TestConfiguration();
  with_id.BuildId = "6c00b773ad2d41d0f388d06c96473014";
  auto json = nlohmann::ordered_json::parse(EncodePayload(with_id, event));
  const auto& tabs = json["events"][0]["metaData"];
  std::vector<std::string> names;
  for (const auto& [name, tab] : tabs.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"metadata", "device", "user", "app"}));
  EXPECT_EQ(tabs["app"], (nlohmann::ordered_json{{"buildId", "6c00b773ad2d41d0f388d06c96473014"}}));
  // The app section itself keeps the published format's two members.
  EXPECT_EQ(json["events"][0]["app"].size(), 2u);

  json = nlohmann::ordered_json::parse(EncodePayload(TestConfiguration(), event));
  EXPECT_FALSE(json["events"][0]["metaData"].contains("app"));
}

TEST(Payload, CrashReportIsAnUnhandledError) {
  Event event;
  event.errorClass = "StopAtOnce";
  event.severity = "error";
  event.severityReason = "unhandledPanic";
  event.unhandled = true;
  auto json = nlohmann::json::parse(EncodePayload(TestConfiguration(), event));
  const auto& e = json["events"][0];
  EXPECT_EQ(e["severity"], "error");
  EXPECT_EQ(e["unhandled"], true);
  EXPECT_EQ(e["severityReason"]["type"], "unhandledPanic");
  EXPECT_TRUE(e["exceptions"][0]["stacktrace"].is_array());
  EXPECT_TRUE(e["metaData"].is_object());
}

TEST(Payload, TextThatIsNotUtf8IsReplacedNotRefused) {
  Event event;
  event.errorClass = "error";
  event.message = "C:\\caf\xe9\x01";
  std::string payload = EncodePayload(TestConfiguration(), event);
  auto json = nlohmann::json::parse(payload);
  EXPECT_EQ(json["events"][0]["exceptions"][0]["message"], "C:\\caf\xef\xbf\xbd\x01");
}

logging::Entry TestEntry(logging::Level level, std::string message) {
  logging::Entry entry;
  entry.level = level;
  entry.message = std::move(message);
  entry.location = std::source_location::current();
  return entry;
}

TEST(Payload, EntryWithAnErrorSendsTheErrorsText) {
  logging::Entry entry =
      TestEntry(logging::Level::kError, "Cannot open binary path C:\\x for writing");
  entry.error = Error{"Access is denied."};
  entry.fields = {{"error", "ignored"}, {"attempt", "2"}};
  Event event = EntryEvent(entry, {{"lib", 0, "main", false}});
  EXPECT_EQ(event.errorClass, "error");
  EXPECT_EQ(event.message, "Access is denied.");
  EXPECT_EQ(event.severity, "warning");
  EXPECT_EQ(event.severityReason, "handledError");
  EXPECT_FALSE(event.unhandled);

  ASSERT_EQ(event.stacktrace.size(), 2u);
  EXPECT_EQ(event.stacktrace[0].file, "client/helper/bugsnag/payload_test.cpp");
  EXPECT_EQ(event.stacktrace[0].line, static_cast<int>(entry.location.line()));
  EXPECT_EQ(event.stacktrace[0].method, entry.location.function_name());
  EXPECT_TRUE(event.stacktrace[0].in_project);
  EXPECT_EQ(event.stacktrace[1].method, "main");

  MetaData expected = {{"metadata", {{"attempt", "2"}}},
                       {"device", {{"os", platform::OsName()}, {"arch", platform::ArchName()}}},
                       {"user", {{"email", ""}}}};
  EXPECT_EQ(event.metaData, expected);
}

TEST(Payload, EntryWithoutAnErrorSendsItsMessage) {
  Event event = EntryEvent(TestEntry(logging::Level::kFatal, "Hash header missing on x"), {});
  EXPECT_EQ(event.errorClass, "fatal");
  EXPECT_EQ(event.message, "Hash header missing on x");
  EXPECT_EQ(event.stacktrace.size(), 1u);
  ASSERT_EQ(event.metaData.size(), 3u);
  EXPECT_EQ(event.metaData[0], (MetaData::value_type{"metadata", {}}));
}

TEST(Payload, EveryReportCarriesTheUserEmailSetting) {
  SetUserEmail("ziz@example.com");
  Event event = EntryEvent(TestEntry(logging::Level::kError, "x"), {});
  SetUserEmail("");
  EXPECT_EQ(event.metaData[2], (MetaData::value_type{"user", {{"email", "ziz@example.com"}}}));
}

TEST(Payload, SendFailureText) {
  EXPECT_EQ(ErrBugsnagSendFailed{Error{"connection refused"}}.Error(),
            "failed to send error to Bugsnag: connection refused");
}

}  // namespace
}  // namespace bugsnag
