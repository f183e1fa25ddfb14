#include "platform/piped_child.h"

namespace platform {
namespace {

// Appends one argument after the program name. An argument without blanks or quotes (and not
// empty) stands as it is: backslashes mean nothing to the parser unless a quote follows them.
void appendArgument(std::string& line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n backslashes and \" give n backslashes and a literal quote.
      line.append(2 * backslashes + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  // Before the closing quote every backslash must be doubled, or the quote would be escaped.
  line.append(2 * backslashes, '\\');
  line += '"';
}

}  // namespace

Expected<std::string> WindowsCommandLine(const std::string& program,
                                         const std::vector<std::string>& args) {
  if (program.find('"') != std::string::npos) {
    return Fail("program path holds a double quote: " + program);
  }
  std::string line = "\"" + program + "\"";
  for (const std::string& arg : args) {
    line += ' ';
    appendArgument(line, arg);
  }
  return line;
}

}  // namespace platform
