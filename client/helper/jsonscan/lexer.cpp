#include "client/helper/jsonscan/lexer.h"

#include "platform/base/text.h"

namespace jsonscan {
namespace {

using Kind = StringPiece::Kind;

// The character that a named escape stands for, or 0 when the byte names none.
char namedEscape(char e) {
  switch (e) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// A \u escape at the start of `text` (which starts with "\u"): its code unit, or why there is
// none yet.
struct Unit {
  Kind fault = Kind::kEscape;  // kEscape when `unit` holds the unit; kBadHex or kCut otherwise.
  char32_t unit = 0;
};

Unit unitEscape(std::string_view text) {
  const std::string_view digits = text.substr(2, 4);
  char32_t unit = 0;
  for (char c : digits) {
    const int digit = platform::text::HexDigitValue(c);
    if (digit < 0) return {Kind::kBadHex};
    unit = unit << 4 | static_cast<char32_t>(digit);
  }
  if (digits.size() < 4) return {Kind::kCut};
  return {Kind::kEscape, unit};
}

bool isHigh(char32_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLow(char32_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

StringPiece escape(std::string_view text) {
  if (text.size() < 2) return {Kind::kCut, text.size()};
  if (text[1] != 'u') {
    const char plain = namedEscape(text[1]);
    if (plain == 0) return {Kind::kBadEscape, 2};
    return {Kind::kEscape, 2, static_cast<char32_t>(plain)};
  }
  const Unit first = unitEscape(text);
  if (first.fault == Kind::kBadHex) return {Kind::kBadHex, 2};
  if (first.fault == Kind::kCut) return {Kind::kCut, text.size()};
  if (isLow(first.unit)) return {Kind::kLowSurrogate, 6};
  if (!isHigh(first.unit)) return {Kind::kEscape, 6, first.unit};
  // A high surrogate counts only with the escape of a low one right after it.
  const std::string_view next = text.substr(6);
  if (next.empty() || (next[0] == '\\' && next.size() < 2))
    return {Kind::kCut, text.size(), first.unit};
  if (next[0] != '\\' || next[1] != 'u') return {Kind::kHighSurrogate, 6};
  const Unit second = unitEscape(next);
  if (second.fault == Kind::kCut) return {Kind::kCut, text.size(), first.unit};
  if (second.fault == Kind::kBadHex || !isLow(second.unit)) return {Kind::kHighSurrogate, 6};
  return {Kind::kEscape, 12, 0x10000 + ((first.unit - 0xd800) << 10) + (second.unit - 0xdc00)};
}

}  // namespace

namespace internal {

StringPiece LexOtherPiece(std::string_view text) {
  if (text.empty()) return {Kind::kCut, 0};
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if (c == '"') return {Kind::kClose, 1};
  if (c == '\\') return escape(text);
  if (c < 0x20) return {Kind::kControl, 1};
  if (c < 0x80) return {Kind::kCharacter, 1, c};
  const platform::text::Utf8Sequence sequence = platform::text::DecodeUtf8(text);
  if (sequence.length != 0) return {Kind::kCharacter, sequence.length, sequence.code};
  if (sequence.incomplete) return {Kind::kCut, text.size()};
  return {Kind::kBadUtf8, 1};
}

}  // namespace internal
}  // namespace jsonscan
