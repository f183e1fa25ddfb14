#include "platform/process/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using Args = std::vector<std::string>;

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // After the quoted program.
  };
  const Case cases[] = {
      {{}, ""},
      {{"chrome-extension://abc/", "--parent-window=0"},
       R"( chrome-extension://abc/ --parent-window=0)"},
      {{""}, R"( "")"},
      {{"a b"}, R"( "a b")"},
      {{"tab\there"}, " \"tab\there\""},
      {{R"(C:\path\)"}, R"( C:\path\)"},
      {{R"(C:\my path\)"}, R"( "C:\my path\\")"},
      {{R"(say "hi")"}, R"( "say \"hi\"")"},
      {{R"(a\"b)"}, R"( "a\\\"b")"},
      {{R"(a\\"b)"}, R"( "a\\\\\"b")"},
      {{"\""}, R"( "\"")"},
      {{R"(\\server\share)"}, R"( \\server\share)"},
  };
  for (const Case& c : cases) {
    auto line = WindowsCommandLine(R"(C:\Program Files\x.exe)", c.args);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, R"("C:\Program Files\x.exe")" + c.line);
  }
  EXPECT_FALSE(WindowsCommandLine("a\"b.exe", {}).has_value());
}

TEST(SplitCommandLine, FollowsTheSystemsRules) {
  struct Case {
    std::string line;
    Args args;
  };
  const Case cases[] = {
      // The program name: quoted up to the next quote, else up to the first blank, no escapes.
      {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
      {R"(C:\dir\x.exe a)", {R"(C:\dir\x.exe)", "a"}},
      {R"(.\x.exe)", {R"(.\x.exe)"}},
      {R"("C:\dir\"x.exe a)", {R"(C:\dir\)", "x.exe", "a"}},
      {R"(x\"y.exe a)", {R"(x\"y.exe)", "a"}},
      {R"("unclosed program)", {"unclosed program"}},
      {R"("" a)", {"", "a"}},
      {" a b", {"", "a", "b"}},
      {"x.exe\ta", {"x.exe", "a"}},
      {"", {""}},
      // Blanks separate outside quotes, and many count as one; none at the end adds nothing.
      {"x.exe  a \t b  ", {"x.exe", "a", "b"}},
      {R"(x.exe "a b" c)", {"x.exe", "a b", "c"}},
      {R"(x.exe a"b c"d)", {"x.exe", "ab cd"}},
      {R"(x.exe "")", {"x.exe", ""}},
      {R"(x.exe "" "")", {"x.exe", "", ""}},
      {R"(x.exe "unclosed arg)", {"x.exe", "unclosed arg"}},
      // Backslashes: literal unless a quote follows; 2n+1 escape the quote, 2n halve.
      {R"(x.exe C:\path\ \\server\share)", {"x.exe", R"(C:\path\)", R"(\\server\share)"}},
      {R"(x.exe a\"b)", {"x.exe", R"(a"b)"}},
      {R"(x.exe a\\"b c")", {"x.exe", R"(a\b c)"}},
      {R"(x.exe a\\\"b)", {"x.exe", R"(a\"b)"}},
      {R"(x.exe "C:\my path\\")", {"x.exe", R"(C:\my path\)"}},
      {R"(x.exe \)", {"x.exe", R"(\)"}},
      // Quotes in a row: inside a quoted part two give a quote and end the part.
      {R"(x.exe "a""b")", {"x.exe", R"(a"b)"}},
      {R"(x.exe "a""b c")", {"x.exe", R"(a"b)", "c"}},
      {R"(x.exe """)", {"x.exe", R"(")"}},
      {R"(x.exe """" a)", {"x.exe", R"(" a)"}},
      {R"(x.exe """""")", {"x.exe", R"("")"}},
      {R"(x.exe a""b)", {"x.exe", "ab"}},
      {R"(x.exe "a\"" b)", {"x.exe", R"(a")", "b"}},
      // Bytes beyond ASCII pass as they are.
      {"x.exe caf\xc3\xa9", {"x.exe", "caf\xc3\xa9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(SplitCommandLine, GivesBackWhatWindowsCommandLineWrote) {
  const std::vector<Args> tables = {
      {},
      {"chrome-extension://pjhcnaoblgemdkfipbachnolgjedmkfa/", "--parent-window=0"},
      {"", "", ""},
      {"two words", "tab\there", "new\nline", "vertical\vtab"},
      {R"(C:\trailing\)", R"(C:\trailing space\)", R"(\\server\share\)", R"(\)", R"(\\)"},
      {R"(say "hi")", R"(")", R"("")", R"(""")", R"(a\"b)", R"(a\\"b)", R"(\"\\")"},
      {"-install", "--uninstall=false", "-", "--", "caf\xc3\xa9"},
  };
  for (const std::string& program :
       {std::string(R"(C:\Program Files\Kelvra\corvadesk-host.exe)"), std::string("host.exe"),
        std::string(R"(.\corvadesk-host)"), std::string()}) {
    for (const Args& args : tables) {
      auto line = WindowsCommandLine(program, args);
      ASSERT_TRUE(line.has_value());
      Args expected = {program};
      expected.insert(expected.end(), args.begin(), args.end());
      EXPECT_EQ(SplitCommandLine(*line), expected) << *line;
    }
  }
}

}  // namespace
}  // namespace platform
