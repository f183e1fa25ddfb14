#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/unicode.h"

namespace platform {
namespace {

// The system's own parser, which the program no longer imports (the shell library it lives in
// pulls half the desktop into a process).
std::vector<std::string> systemSplit(const std::string& line) {
  using Split = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  static const auto split = reinterpret_cast<Split>(reinterpret_cast<void*>(GetProcAddress(
      LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32),
      "CommandLineToArgvW")));
  std::vector<std::string> out;
  if (split == nullptr) return out;
  int count = 0;
  std::wstring wide = Widen(line);
  LPWSTR* argv = split(wide.c_str(), &count);
  for (int i = 0; i < count; ++i) out.push_back(Narrow(argv[i]));
  LocalFree(argv);
  return out;
}

TEST(SplitCommandLine, AgreesWithTheSystemsParser) {
  const std::string lines[] = {
      R"("C:\Program Files\x.exe" a)",
      R"(C:\dir\x.exe a)",
      R"("C:\dir\"x.exe a)",
      R"(x\"y.exe a)",
      R"("unclosed program)",
      R"("" a)",
      " a b",
      "x.exe\ta",
      "x.exe  a \t b  ",
      R"(x.exe "a b" c)",
      R"(x.exe a"b c"d)",
      R"(x.exe "" "")",
      R"(x.exe "unclosed arg)",
      R"(x.exe C:\path\ \\server\share)",
      R"(x.exe a\"b a\\"b c" a\\\"b)",
      R"(x.exe "C:\my path\\" \)",
      R"(x.exe "a""b" "a""b c")",
      R"(x.exe """ """" a """""")",
      R"(x.exe a""b "a\"" b)",
      R"(x.exe \"\\"" "\\\"""x" """a""")",
      "x.exe caf\xc3\xa9 \xe2\x82\xac",
  };
  ASSERT_FALSE(systemSplit("x.exe").empty());
  for (const std::string& line : lines) EXPECT_EQ(SplitCommandLine(line), systemSplit(line)) << line;
}

TEST(Arguments, AreTheProcesssOwnCommandLineSplit) {
  EXPECT_EQ(Arguments(), systemSplit(Narrow(GetCommandLineW())));
}

}  // namespace
}  // namespace platform
