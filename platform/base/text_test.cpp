#include "platform/base/text.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLowered("X-Goog-Meta-HASH-sha256 @[`{"), "x-goog-meta-hash-sha256 @[`{");
  // UTF-8 bytes are never changed: É (C3 89) stays, and so does a lone byte above 0x7f.
  EXPECT_EQ(AsciiLowered("\xc3\x89T\xff"), "\xc3\x89t\xff");
  EXPECT_EQ(AsciiUppered("x-goog-Meta @[`{\xc3\xa9"), "X-GOOG-META @[`{\xc3\xa9");
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Command", "command", true},
      {"EXPECTED", "expected", true},
      {"", "", true},
      {"id", "ids", false},
      {"@", "`", false},
      {"[", "{", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é differ: only ASCII folds.
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.equal) << c.a << " " << c.b;
}

// Every byte value: the digits and the letters a-f in either case, and nothing beside them (the
// neighbours '/', ':', '@', 'G', '`', 'g' included).
TEST(Hex, ReadsTheDigitsOfEitherCaseAndNothingElse) {
  const std::string_view lower = "0123456789abcdef";
  const std::string_view upper = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const size_t at = lower.find(c) != std::string_view::npos ? lower.find(c) : upper.find(c);
    EXPECT_EQ(HexDigitValue(c), at == std::string_view::npos ? -1 : static_cast<int>(at)) << b;
  }
  const struct {
    std::string_view digits;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"0", 0},
      {"7f", 0x7f},
      {"dBfF", 0xdbff},
      {"00e9", 0xe9},
      {"ffffffff", 0xffffffff},
      {"", std::nullopt},
      {"123456789", std::nullopt},  // Beyond 32 bits.
      {"12g4", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"0x1", std::nullopt},
      {std::string_view("1\0", 2), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHex(c.digits), c.value) << c.digits;
}

TEST(DecodeUtf8, FollowsTheStrictRules) {
  const struct {
    std::string text;
    char32_t code;
    size_t length;
    bool incomplete;
  } cases[] = {
      {"a", 'a', 1, false},
      {"\x7f", 0x7f, 1, false},
      {"\xc2\x80", 0x80, 2, false},
      {"\xdf\xbf", 0x7ff, 2, false},
      {"\xe0\xa0\x80", 0x800, 3, false},
      {"\xed\x9f\xbf", 0xd7ff, 3, false},
      {"\xee\x80\x80", 0xe000, 3, false},
      {"\xef\xbf\xbf", 0xffff, 3, false},
      {"\xf0\x90\x80\x80", 0x10000, 4, false},
      {"\xf4\x8f\xbf\xbfrest", 0x10ffff, 4, false},
      // Never a first byte: continuation bytes, the overlong C0 and C1, F5 and above.
      {"\x80", 0, 0, false},
      {"\xbf", 0, 0, false},
      {"\xc0\x80", 0, 0, false},
      {"\xc1\xbf", 0, 0, false},
      {"\xf5\x80\x80\x80", 0, 0, false},
      {"\xff", 0, 0, false},
      // Overlong, surrogates, beyond U+10FFFF: the second byte is out of its range.
      {"\xe0\x9f\xbf", 0, 0, false},
      {"\xed\xa0\x80", 0, 0, false},
      {"\xed\xbf\xbf", 0, 0, false},
      {"\xf0\x8f\xbf\xbf", 0, 0, false},
      {"\xf4\x90\x80\x80", 0, 0, false},
      // A wrong continuation byte, wherever it stands.
      {"\xc3(", 0, 0, false},
      {"\xe2\x82(", 0, 0, false},
      {"\xf0\x90\x80(", 0, 0, false},
      // Valid beginnings that the text ends too early to finish.
      {"", 0, 0, true},
      {"\xc3", 0, 0, true},
      {"\xe2\x82", 0, 0, true},
      {"\xf0\x90\x80", 0, 0, true},
      // Ended early, but already wrong: invalid.
      {"\xe0\x80", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    Utf8Sequence s = DecodeUtf8(c.text);
    EXPECT_EQ(s.length, c.length);
    EXPECT_EQ(s.incomplete, c.incomplete);
    if (c.length != 0) {
      EXPECT_EQ(s.code, c.code);
    }
  }
}

TEST(AppendUtf8, WritesWhatDecodeUtf8Reads) {
  for (char32_t code : {0x00u, 0x41u, 0x7fu, 0x80u, 0x7ffu, 0x800u, 0xd7ffu, 0xe000u, 0xfffdu,
                        0xffffu, 0x10000u, 0x1f600u, 0x10ffffu}) {
    std::string out;
    AppendUtf8(out, code);
    Utf8Sequence s = DecodeUtf8(out);
    EXPECT_EQ(s.length, out.size()) << static_cast<unsigned>(code);
    EXPECT_EQ(s.code, code);
  }
  std::string euro;
  AppendUtf8(euro, 0x20ac);
  EXPECT_EQ(euro, "\xe2\x82\xac");
}

TEST(Utf8CutLength, NeverEndsInsideASequence) {
  const std::string euros = "\xe2\x82\xac\xe2\x82\xac";  // Two three-byte characters.
  const struct {
    std::string text;
    size_t limit;
    size_t length;
  } cases[] = {
      {"abc", 5, 3},
      {"abcdef", 4, 4},
      {euros, 6, 6},
      {euros, 5, 3},
      {euros, 3, 3},
      {euros, 2, 0},
      {"a" + euros, 3, 1},
      {"\xff\xfe\xfd", 2, 2},  // Bytes of no sequence count one by one.
      {"\xe2\x82"
       "abc",
       1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf8CutLength(c.text, c.limit), c.length) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace platform::text
