#include <gtest/gtest.h>
#include <windows.h>

#include "platform/fs_windows_internal.h"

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

TEST(FileTicks, HoldEveryFileTimeAndRefuseWhatNoneCanBe) {
  // A zeroed FILETIME is 1601-01-01, not a time near 2185.
  EXPECT_EQ(FromTicks(0), (FileTime{-11644473600LL, 0}));
  EXPECT_EQ(FromTicks(116444736000000000ULL), (FileTime{0, 0}));
  EXPECT_EQ(FromTicks(0x7fffffffffffffffULL), (FileTime{910692730085LL, 477580700}));
  // The full unsigned range still converts without wrapping.
  EXPECT_EQ(FromTicks(0xffffffffffffffffULL).seconds, 1844674407370LL - 11644473600LL);
  for (std::uint64_t ticks : {0ULL, 1ULL, 116444736000000000ULL, 0x7fffffffffffffffULL})
    EXPECT_EQ(ToTicks(FromTicks(ticks)), ticks);
  EXPECT_EQ(ToTicks(FileTime{-11644473601LL, 999999999}), std::nullopt);
  EXPECT_EQ(ToTicks(FileTime{910692730086LL, 0}), std::nullopt);
  EXPECT_EQ(ToTicks(FileTime{910692730085LL, 477580800}), std::nullopt);
  EXPECT_EQ(ToTicks(FileTime{INT64_MIN, 0}), std::nullopt);
  EXPECT_EQ(ToTicks(FileTime{INT64_MAX, 0}), std::nullopt);
}

}  // namespace
}  // namespace platform::internal
