// The pieces of a JSON string's content, one at a time: the one reading of escapes, surrogate
// pairs and UTF-8 inside strings, for the scanner (which refuses a fault) and for the snapshot
// reader's mender (which replaces one). Each decides for itself what a fault costs.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/base/text.h"

namespace jsonscan {

// What stands at the start of a text that lies inside a string, after its opening quote.
struct StringPiece {
  enum class Kind {
    kClose,          // The closing quote.
    kCharacter,      // A character as it stands: an ASCII byte (no control character) or a valid
                     // UTF-8 sequence.
    kEscape,         // An escaped character: a named escape (\n, \", ...), a \u escape, or the two
                     // \u escapes of a surrogate pair.
    kControl,        // A control character (below U+0020) that is not escaped.
    kBadEscape,      // A backslash before a byte that names no escape; the two bytes.
    kBadHex,         // "\u" without four hexadecimal digits after it; those two bytes.
    kLowSurrogate,   // The \u escape of a low surrogate with no high one before it.
    kHighSurrogate,  // The \u escape of a high surrogate that the escape of a low one does not
                     // follow.
    kBadUtf8,        // A byte that starts no valid UTF-8 sequence, alone.
    kCut,            // The text ends before the piece is decided: more text could make it a
                     // character or a fault. `length` is the rest of the text.
  };
  Kind kind = Kind::kCut;
  size_t length = 0;  // The bytes of the text that the piece takes.
  // The character, for kCharacter and kEscape. For kCut, the high surrogate when the text ends
  // where the escape of its low half should stand, else 0.
  char32_t code = 0;
};

// True for the bytes that stand for themselves in a string: ASCII, no control character, neither
// the quote nor the backslash.
inline bool IsPlainByte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The length of the run of plain bytes at the start of `text`: that many one-byte characters.
inline size_t PlainRun(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && IsPlainByte(static_cast<unsigned char>(text[n]))) ++n;
  return n;
}

namespace internal {
StringPiece LexOtherPiece(std::string_view text);
}  // namespace internal

// The piece at the start of `text`. Inline for the characters that stand as they are, which
// most pieces are.
inline StringPiece LexStringPiece(std::string_view text) {
  if (text.empty()) return internal::LexOtherPiece(text);
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if (IsPlainByte(c)) return {StringPiece::Kind::kCharacter, 1, c};
  if (c >= 0x80) {
    const platform::text::Utf8Sequence sequence = platform::text::DecodeUtf8(text);
    if (sequence.length != 0)
      return {StringPiece::Kind::kCharacter, sequence.length, sequence.code};
  }
  return internal::LexOtherPiece(text);
}

}  // namespace jsonscan
