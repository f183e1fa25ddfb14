// Writing a text as the content of a JSON string: the one escaper of the program's hand-written
// JSON (the snapshot files, the native host manifest).
#pragma once

#include <string>
#include <string_view>

namespace jsonscan {

// What is escaped beyond what JSON itself requires.
enum class Escaping {
  // What JSON requires and no more: the quote, the backslash, and the control characters below
  // U+0020 (\n, \r and \t by name, the others as \u00xx). Every other byte is kept as it is.
  kRequired,
  // That, and what a web page or a script that embeds the text must not meet: '<', '>' and '&'
  // as \u003c, \u003e and \u0026, the line ends of JavaScript U+2028 and U+2029 as escapes, and
  // each byte that is not part of a valid UTF-8 sequence as \ufffd, so the result is valid text.
  kEmbeddable,
};

// Appends the escaped text, without the quotes around it.
void AppendEscaped(std::string& out, std::string_view text, Escaping escaping);

// The escaped text in its quotes, a JSON string.
std::string Quoted(std::string_view text, Escaping escaping);

}  // namespace jsonscan
