#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "client/helper/nmprotocol/protocol.h"
#include "platform/base/unicode.h"
#include "platform/process/piped_child.h"
#include "platform/process/process.h"
#include "tests/unit_child.h"

namespace platform {
namespace {

using Json = nlohmann::json;

// The title of this process's console, or "(none)" without one.
std::string consoleTitle() {
  if (GetConsoleCP() == 0) return "(none)";
  wchar_t title[256] = L"";
  DWORD n = GetConsoleTitleW(title, 256);
  return Narrow(std::wstring_view(title, n));
}

// Child: tells whether it has a console and that console's title, then waits for the end of
// its input.
const unit_child::Register kConsoleReport("console-report", [](int, char**) {
  (void)nmprotocol::WriteMessage(Json{{"title", consoleTitle()}}.dump(), StdOut());
  for (;;) {
    auto read = nmprotocol::ReadMessage(StdIn());
    if (!read || !*read) return 0;
  }
});

// Child: names its console (when it has one), starts the reporting child as the relay starts
// the client, passes its report on, and tells whether the end of that child's output arrived
// once its input had ended.
const unit_child::Register kConsoleParent("console-parent", [](int, char**) {
  const std::string own = "corvadesk console " + std::to_string(GetCurrentProcessId());
  if (GetConsoleCP() != 0) SetConsoleTitleW(Widen(own).c_str());
  auto child = SpawnWithPipes(ExecutablePath().value_or(""), {"--child", "console-report"});
  if (!child) {
    (void)nmprotocol::WriteMessage(Json{{"error", child.error().text}}.dump(), StdOut());
    return 1;
  }
  auto report = nmprotocol::ReadMessage(child->from_child.Get());
  child->to_child.Reset();
  auto end = nmprotocol::ReadMessage(child->from_child.Get());
  Json out = {{"own", GetConsoleCP() != 0 ? own : "(none)"},
              {"child", report && *report ? Json::parse(**report) : Json(nullptr)},
              {"ended", end.has_value() && !end->has_value()}};
  (void)nmprotocol::WriteMessage(out.dump(), StdOut());
  return 0;
});

TEST(SpawnWithPipes, ChildInheritsNoOtherHandle) {
  // A pipe whose ends are inheritable: bInheritHandles alone would hand its writer on.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE leak_read = nullptr;
  HANDLE leak_write = nullptr;
  ASSERT_TRUE(::CreatePipe(&leak_read, &leak_write, &inheritable, 0));
  // The reporting child waits for the end of its input after its first frame.
  auto child = SpawnWithPipes(ExecutablePath().value_or(""), {"--child", "piped-report"});
  ASSERT_TRUE(child.has_value()) << child.error().text;
  auto report = nmprotocol::ReadMessage(child->from_child.Get());
  ASSERT_TRUE(report && *report);
  CloseHandle(leak_write);
  // With no writer left anywhere, the pipe reports itself broken; a copy in the child would
  // keep it open.
  DWORD available = 0;
  BOOL peeked = PeekNamedPipe(leak_read, nullptr, 0, nullptr, &available, nullptr);
  DWORD error = peeked ? 0 : GetLastError();
  CloseHandle(leak_read);
  EXPECT_FALSE(peeked);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST(OpenProgramFile, WaitsOutAMomentaryOpenForWriting) {
  // As another launch's rename over the file holds it for writing and deleting for a moment.
  wchar_t folder[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring path =
      std::wstring(folder) + L"corvadesk-held-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  std::thread release([writer] {
    Sleep(300);
    CloseHandle(writer);
  });
  std::string utf8;
  for (wchar_t c : path) utf8 += static_cast<char>(c);  // The temporary folder is ASCII here.
  auto held = OpenProgramFile(utf8);
  release.join();
  EXPECT_TRUE(held.has_value()) << held.error().text;
  if (held) held->Reset();
  DeleteFileW(path.c_str());
}

TEST(SpawnWithPipes, TheChildSharesAConsoleAndGetsAHiddenOneOnlyWithoutOne) {
  struct Case {
    const char* what;
    DWORD flags;  // How the parent starts: with a console of its own, or none.
    bool parent_has_console;
  };
  for (const Case& c : {Case{"parent with a console", CREATE_NO_WINDOW, true},
                        Case{"parent without a console", DETACHED_PROCESS, false}}) {
    SCOPED_TRACE(c.what);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    ASSERT_TRUE(::CreatePipe(&out_read, &out_write, &inheritable, 1 << 16));
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out_write;
    startup.hStdError = nullptr;
    const std::wstring program = Widen(ExecutablePath().value_or(""));
    std::wstring line = L"\"" + program + L"\" --child console-parent";
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, c.flags,
                               nullptr, nullptr, &startup, &info));
    CloseHandle(info.hThread);
    CloseHandle(out_write);
    // Only a generous bound: the parent ends once its child's output has ended.
    DWORD waited = WaitForSingleObject(info.hProcess, 60000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hProcess);
    ASSERT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the parent did not end";
    auto message = nmprotocol::ReadMessage(reinterpret_cast<NativeHandle>(out_read));
    CloseHandle(out_read);
    ASSERT_TRUE(message && *message);
    Json report = Json::parse(**message);
    ASSERT_FALSE(report.contains("error")) << report.dump();
    EXPECT_TRUE(report["ended"]) << report.dump();
    if (c.parent_has_console) {
      // The same console: the title that the parent gave it.
      EXPECT_EQ(report["child"]["title"], report["own"]) << report.dump();
    } else {
      EXPECT_EQ(report["own"], "(none)");
      // A console of its own, hidden: never the parent's, and there was none to share.
      EXPECT_NE(report["child"]["title"], "(none)") << report.dump();
    }
  }
}

}  // namespace
}  // namespace platform
