// Windows texts of system errors: every fact the POSIX texts give, no unfilled place holders.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/base/error.h"

namespace platform {
namespace {

TEST(SystemErrorWindows, NamesWhatTheContextNamesAndHasATextForWinsockNumbers) {
  struct Case {
    long code;
    const char* context;
    const char* must_hold;  // A part of the text.
  };
  for (const Case& c : {
           // "%1 is not a valid Win32 application." on Windows, "Bad EXE format for %1." in Wine.
           Case{ERROR_BAD_EXE_FORMAT, "start C:\\Program Files\\x.exe", "C:\\Program Files\\x.exe"},
           Case{10060, "", "timed out"},
           Case{10061, "connect", "refused"},
       }) {
    Error error = SystemError(c.code, c.context);
    EXPECT_EQ(error.SystemCode(), c.code);
    EXPECT_EQ(error.text.find('%'), std::string::npos) << error.text;
    EXPECT_NE(error.text.find(c.must_hold), std::string::npos) << error.text;
    EXPECT_EQ(error.text.find("system error"), std::string::npos) << error.text;
    if (*c.context != '\0') {
      EXPECT_EQ(error.text.rfind(std::string(c.context) + ": ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace platform
