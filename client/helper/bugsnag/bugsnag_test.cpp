#include "client/helper/bugsnag/bugsnag.h"

#include <gtest/gtest.h>

#include <string>

#include "bootstrap/config.h"
#include "platform/fs/fs.h"
#include "tests/unit_child.h"

namespace bugsnag {
namespace {

constexpr char kTestApiKey[] = "0123456789abcdef0123456789abcdef";

Configuration Settings(std::string key, std::string endpoint) {
  Configuration c;
  c.APIKey = std::move(key);
  c.ReleaseStage = "test";
  c.AppVersion = "9.9.9";
  c.Endpoint = std::move(endpoint);
  c.CrashWatch = false;
  return c;
}

// Child for the end-to-end suite: the hook on the process-wide logger, reports to the endpoint
// given, the log to the file given; entries of every level, the last one fatal.
const unit_child::Register kLogChild("bugsnag-log", [](int, char** argv) -> int {
  Configure(Settings(kTestApiKey, argv[3]));
  logging::AddHook(std::make_shared<bugsnagHook>());
  auto file = platform::OpenFile(argv[4], platform::OpenMode::kAppend, 0600);
  if (!file) return 98;
  logging::SetOutput(file->Get());
  logging::Warning("A warning is not reported");
  logging::Info("Nor is progress");
  logging::Debug("Nor a message");
  logging::Error("Cannot open binary path C:\\x for writing", Error{"Access is denied."});
  logging::Error("Hash header missing on https://x/y");
  logging::Fatal("Cannot create the install folder");
});

TEST(Bugsnag, HookServesErrorFatalAndPanicInThisOrder) {
  EXPECT_EQ(bugsnagHook().Levels(),
            (std::vector<logging::Level>{logging::Level::kError, logging::Level::kFatal,
                                         logging::Level::kPanic}));
}

// Records what the client says about itself.
class RecordingLogger : public Logger {
 public:
  void Printf(std::string_view format, const std::vector<std::string>& args) override {
    lines.push_back(std::string(format) + (args.empty() ? "" : " " + args[0]));
  }
  std::vector<std::string> lines;
};

TEST(Bugsnag, NotifyRefusesKeysThatAreNot32CharactersLong) {
  // Port 9 of loopback: nothing may be sent, so nothing needs to listen.
  for (const char* key :
       {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0"}) {
    auto logger = std::make_shared<RecordingLogger>();
    Configuration c = Settings(key, "https://localhost:9/");
    c.logger = logger;
    Configure(c);
    auto failed = Notify(Event{});
    ASSERT_TRUE(failed.has_value()) << key;
    EXPECT_EQ(failed->text, "bugsnag/notify: the API key is not 32 characters long");
    EXPECT_EQ(logger->lines.size(), 1u);
  }
}

TEST(Bugsnag, UnreachableServiceFailsTheHookWithTheClientsError) {
  Configure(Settings(kTestApiKey, "https://localhost:9/"));
  logging::Entry entry;
  entry.level = logging::Level::kError;
  entry.message = "Exiting with X (code 4)";
  auto failed = bugsnagHook().Fire(entry);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->text.rfind("failed to send error to Bugsnag: bugsnag/deliver: ", 0), 0u)
      << failed->text;
}

TEST(Bugsnag, DefaultsFillTheGaps) {
  Configure(Settings(kTestApiKey, ""));
  EXPECT_EQ(Config().Endpoint, config::kBugsnagEndpoint);
  EXPECT_NE(Config().logger, nullptr);
}

}  // namespace
}  // namespace bugsnag
