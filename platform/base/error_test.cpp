#include "platform/base/error.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(FillInserts, GivesEachPlaceWhatTheContextNames) {
  struct Case {
    const char* reason;
    const char* context;
    const char* filled;
  };
  const Case cases[] = {
      {"%1 is not a valid Win32 application.", "start C:\\Program Files\\x.exe",
       "C:\\Program Files\\x.exe is not a valid Win32 application."},
      {"Bad EXE format for %1.", "start C:\\x.exe", "Bad EXE format for C:\\x.exe."},
      {"%1 and %2", "open a b", "a b and a b"},
      {"The file %1 is in use.", "CreateProcess", "The file it is in use."},
      {"%1", "", "it"},
      // Not inserts: a percent sign without a digit 1 to 9 stays, as does one at the end.
      {"100% done, %0 and %%1", "x y", "100% done, %0 and %%1"},
      {"ends with %", "x y", "ends with %"},
      // What fills a place is never read again as a place.
      {"%1!", "open %1%2", "%1%2!"},
      {"no inserts", "open y", "no inserts"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FillInserts(c.reason, c.context), c.filled) << c.reason << " / " << c.context;
  }
}

}  // namespace
}  // namespace platform
