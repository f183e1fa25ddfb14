#include <gtest/gtest.h>
#include <windows.h>

#include "platform/fs/fs_windows_internal.h"

namespace platform::internal {
namespace {

// Wine cannot make reparse points, so the one decision the walks take from them is tested here
// over the attribute values themselves.
TEST(KindOfAttributes, AnyReparsePointIsALinkEvenAsAFolder) {
  const struct {
    DWORD attributes;
    FileKind kind;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, FileKind::kFile},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, FileKind::kFile},
      {FILE_ATTRIBUTE_DIRECTORY, FileKind::kDirectory},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, FileKind::kDirectory},
      // A junction or a folder symbolic link.
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, FileKind::kLink},
      // A file symbolic link, and one marked read-only.
      {FILE_ATTRIBUTE_REPARSE_POINT, FileKind::kLink},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE,
       FileKind::kLink},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOfAttributes(c.attributes), c.kind) << c.attributes;
}

}  // namespace
}  // namespace platform::internal
