#include "platform/process/start.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {
namespace {

TEST(WithVariable, SetsTheVariableOverEveryEntryOfItsName) {
  struct Case {
    const char* what;
    std::vector<std::string_view> entries;
    bool any_case;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"empty environment", {}, false, {"MARK=v"}},
      {"others kept in their order",
       {"PATH=/bin", "HOME=/h"},
       false,
       {"PATH=/bin", "HOME=/h", "MARK=v"}},
      {"every old entry replaced, at the end",
       {"MARK=old", "A=1", "MARK=older"},
       false,
       {"A=1", "MARK=v"}},
      {"an empty old value", {"MARK=", "A=1"}, false, {"A=1", "MARK=v"}},
      {"exact names: other cases stay",
       {"mark=x", "Mark=y"},
       false,
       {"mark=x", "Mark=y", "MARK=v"}},
      {"any case: other cases go", {"mark=x", "A=1", "MaRk=y"}, true, {"A=1", "MARK=v"}},
      {"a longer or shorter name is another variable",
       {"MARKS=1", "MAR=2", "MARK"},
       true,
       {"MARKS=1", "MAR=2", "MARK", "MARK=v"}},
      {"a value that holds the name",
       {"A=MARK=1", "=C:=C:\\"},
       true,
       {"A=MARK=1", "=C:=C:\\", "MARK=v"}},
      {"letters only fold in ASCII", {"M\xc3\x84RK=1"}, true, {"M\xc3\x84RK=1", "MARK=v"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithVariable<char>(c.entries, "MARK", "v", c.any_case), c.expected) << c.what;
  }
  // Wide text, as the Windows environment block holds it.
  std::vector<std::wstring_view> wide = {L"mark=1", L"\u00e9=2"};
  EXPECT_EQ(WithVariable<wchar_t>(wide, L"MARK", L"\u00e9", true),
            (std::vector<std::wstring>{L"\u00e9=2", L"MARK=\u00e9"}));
}

}  // namespace
}  // namespace platform
