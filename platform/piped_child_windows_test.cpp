#include <gtest/gtest.h>
#include <windows.h>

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

}  // namespace
}  // namespace platform
