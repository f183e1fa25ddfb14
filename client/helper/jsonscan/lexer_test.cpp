#include "client/helper/jsonscan/lexer.h"

#include <gtest/gtest.h>

namespace jsonscan {
namespace {

using Kind = StringPiece::Kind;

// Each piece that a string's content can start with: its kind, its bytes and its character;
// where the text ends inside a piece, whether more text could still make it one.
TEST(LexStringPiece, ReadsEachPieceAndKnowsWhenTheTextEndsTooSoon) {
  const struct {
    std::string text;
    Kind kind;
    size_t length;
    char32_t code;
  } cases[] = {
      {"\"rest", Kind::kClose, 1, 0},
      {"ab", Kind::kCharacter, 1, 'a'},
      {"\x7f", Kind::kCharacter, 1, 0x7f},
      {"\xc3\xa9x", Kind::kCharacter, 2, 0xe9},
      {"\xf0\x9f\x98\x80", Kind::kCharacter, 4, 0x1f600},
      {"\\nx", Kind::kEscape, 2, '\n'},
      {"\\/", Kind::kEscape, 2, '/'},
      {"\\\"", Kind::kEscape, 2, '"'},
      {"\\u00E9x", Kind::kEscape, 6, 0xe9},
      {"\\ud83d\\ude00x", Kind::kEscape, 12, 0x1f600},
      {"\\uDBFF\\uDFFF", Kind::kEscape, 12, 0x10ffff},
      {std::string("\0", 1), Kind::kControl, 1, 0},
      {"\x1f", Kind::kControl, 1, 0},
      {"\\x", Kind::kBadEscape, 2, 0},
      {"\\U0041", Kind::kBadEscape, 2, 0},
      {"\\u00g1", Kind::kBadHex, 2, 0},
      {"\\uz", Kind::kBadHex, 2, 0},  // Bad at once, however short the text.
      {"\\udc00\\ud800", Kind::kLowSurrogate, 6, 0},
      {"\\ud800x", Kind::kHighSurrogate, 6, 0},
      {"\\ud800\\n", Kind::kHighSurrogate, 6, 0},
      {"\\ud800\\u0041", Kind::kHighSurrogate, 6, 0},
      {"\\ud800\\ud800", Kind::kHighSurrogate, 6, 0},
      {"\\ud800\\uzz", Kind::kHighSurrogate, 6, 0},
      {"\xff", Kind::kBadUtf8, 1, 0},
      {"\xc0\xaf", Kind::kBadUtf8, 1, 0},      // Overlong.
      {"\xed\xa0\x80", Kind::kBadUtf8, 1, 0},  // An encoded surrogate.
      {"\xe2\x80x", Kind::kBadUtf8, 1, 0},     // Cut by a wrong byte, not by the end.
      // The text ends inside the piece.
      {"", Kind::kCut, 0, 0},
      {"\\", Kind::kCut, 1, 0},
      {"\\u", Kind::kCut, 2, 0},
      {"\\u00e", Kind::kCut, 5, 0},
      {"\xe2\x80", Kind::kCut, 2, 0},
      {"\\ud800", Kind::kCut, 6, 0xd800},
      {"\\ud800\\", Kind::kCut, 7, 0xd800},
      {"\\udbff\\udf", Kind::kCut, 10, 0xdbff},
  };
  for (const auto& c : cases) {
    const StringPiece piece = LexStringPiece(c.text);
    EXPECT_EQ(piece.kind, c.kind) << c.text;
    EXPECT_EQ(piece.length, c.length) << c.text;
    EXPECT_EQ(piece.code, c.code) << c.text;
  }
}

TEST(PlainRun, StopsAtTheFirstByteThatIsNotItself) {
  EXPECT_EQ(PlainRun("abc def\"x"), 7u);
  EXPECT_EQ(PlainRun("ab\\n"), 2u);
  EXPECT_EQ(PlainRun("ab\ncd"), 2u);
  EXPECT_EQ(PlainRun("ab\xc3\xa9"), 2u);
  EXPECT_EQ(PlainRun(""), 0u);
}

}  // namespace
}  // namespace jsonscan
