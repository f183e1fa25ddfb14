#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "client/helper/nmprotocol/protocol.h"
#include "platform/piped_child.h"
#include "platform/process.h"

namespace platform {
namespace {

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

}  // namespace
}  // namespace platform
