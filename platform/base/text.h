// The text rules that the platform layer and the program's modules share: ASCII letter case
// (keys, header names, registry names and switches compare without it), hexadecimal digits (JSON
// escapes, percent escapes) and UTF-8 sequences.
// Portable; no operating-system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// The letter in lower case when it is an ASCII capital; any other byte (or UTF-16 unit) as it
// is. Nothing outside ASCII is ever changed, whatever the locale, so UTF-8 text stays valid.
template <class Char>
constexpr Char AsciiLower(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}
std::string AsciiLowered(std::string_view text);
// The same the other way: the letter in upper case when it is an ASCII small letter.
template <class Char>
constexpr Char AsciiUpper(Char c) {
  return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}
std::string AsciiUppered(std::string_view text);
// True when the two texts are equal once their ASCII letters are in one case.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// The value of a hexadecimal digit in either letter case, or -1 for any other byte.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The number that a run of one to eight hexadecimal digits writes (a \u escape's four, a percent
// escape's two); nothing when the run is empty, longer, or holds any other byte.
std::optional<std::uint32_t> ParseHex(std::string_view digits);

// The UTF-8 sequence at the start of a text.
struct Utf8Sequence {
  char32_t code = 0;        // The code point, when `length` is not 0.
  size_t length = 0;        // Its bytes; 0 when the text does not start with a valid sequence.
  bool incomplete = false;  // With length 0: the bytes there are a valid beginning that the
                            // text ends too early to finish (or the text is empty).
};

// Decodes the sequence at the start of `text` by the strict rules of Unicode: no overlong forms,
// no surrogates, nothing above U+10FFFF. An invalid byte ends the look at once, so a sequence
// cut short by a wrong byte is invalid, not incomplete.
Utf8Sequence DecodeUtf8(std::string_view text);

// Appends the UTF-8 form of a code point (at most U+10FFFF; surrogates are the caller's care).
void AppendUtf8(std::string& out, char32_t code);

// The length of the longest start of `text` of at most `limit` bytes that does not end inside a
// valid UTF-8 sequence; bytes that belong to no valid sequence count one by one.
size_t Utf8CutLength(std::string_view text, size_t limit);

}  // namespace platform::text
