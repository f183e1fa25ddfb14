// Windows command lines, both ways: the line that starts a program with given arguments, and
// the arguments that a line gives. Portable, so that both builds test them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace platform {

// The Windows command line that gives back `program` and `args` unchanged when it is split by
// the rules of CommandLineToArgvW (which the C runtime's argument parser shares for every
// line this produces). The program is always quoted, since its parsing knows no escapes; a
// program name holding a double quote gives an error: unquoted, CommandLineToArgvW would keep
// the quote where the C runtime drops it, so no line gives it back to every child alike (and
// no Windows path can hold one).
Expected<std::string> WindowsCommandLine(const std::string& program,
                                         const std::vector<std::string>& args);

// Splits a Windows command line as CommandLineToArgvW does: the program name first (up to the
// next double quote when the line starts with one, else up to the first blank; no escapes in
// it), then the arguments, separated by blanks outside double quotes, where 2n backslashes and
// a quote give n backslashes and toggle the quoting, 2n+1 backslashes and a quote give n
// backslashes and a quote, other backslashes stand for themselves, and two double quotes in a
// row inside a quoted part give a literal quote and end the part. The inverse of
// WindowsCommandLine.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace platform
