#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/process/command_line.h"
#include "platform/process/process.h"
#include "tests/unit_child.h"

namespace platform {
namespace {

// The system's own parser, which the program no longer imports (the shell library it lives in
// pulls half the desktop into a process).
std::vector<std::string> systemSplit(const std::string& line) {
  using Split = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  static const auto split = reinterpret_cast<Split>(reinterpret_cast<void*>(
      GetProcAddress(LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32),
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
  for (const std::string& line : lines)
    EXPECT_EQ(SplitCommandLine(line), systemSplit(line)) << line;
}

// Started with standard handles that name nothing: tells by its status whether StartProcess left
// three usable ones (writes to output and error succeed, input reads its end at once).
const unit_child::Register kStdHandlesChild("std-handles", [](int, char**) {
  StartProcess();
  DWORD count = 0;
  char byte = 0;
  bool input = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) && count == 0;
  bool output = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "x", 1, &count, nullptr);
  bool error = WriteFile(GetStdHandle(STD_ERROR_HANDLE), "x", 1, &count, nullptr);
  return (input ? 0 : 1) | (output ? 0 : 2) | (error ? 0 : 4);
});

TEST(StartProcess, ReplacesStandardHandlesThatNameNothing) {
  auto self = ExecutablePath();
  ASSERT_TRUE(self.has_value());
  std::wstring command_line = L"\"" + Widen(*self) + L"\" --child std-handles";
  // Never set, and a value that names no handle in the child.
  for (HANDLE given : {static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x7ffc)}) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = given;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(Widen(*self).c_str(), command_line.data(), nullptr, nullptr, FALSE,
                               DETACHED_PROCESS, nullptr, nullptr, &startup, &info));
    CloseHandle(info.hThread);
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    DWORD status = 99;
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hProcess);
    EXPECT_EQ(status, 0u) << given;
  }
}

TEST(Arguments, AreTheProcesssOwnCommandLineSplit) {
  EXPECT_EQ(Arguments(), systemSplit(Narrow(GetCommandLineW())));
}

}  // namespace
}  // namespace platform
