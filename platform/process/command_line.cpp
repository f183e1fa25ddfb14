#include "platform/process/command_line.h"

namespace platform {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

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

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t end = line.size();

  // The program name knows no escapes: a path cannot hold a double quote.
  std::string program;
  if (i < end && line[i] == '"') {
    ++i;
    while (i < end && line[i] != '"') program += line[i++];
    if (i < end) ++i;  // The closing quote; what follows it starts the next argument.
  } else {
    while (i < end && !isBlank(line[i])) program += line[i++];
  }
  args.push_back(std::move(program));

  for (;;) {
    while (i < end && isBlank(line[i])) ++i;
    if (i == end) break;
    std::string arg;
    bool quoted = false;
    while (i < end && (quoted || !isBlank(line[i]))) {
      if (line[i] == '\\') {
        size_t backslashes = 0;
        while (i < end && line[i] == '\\') {
          ++backslashes;
          ++i;
        }
        if (i < end && line[i] == '"') {
          arg.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            arg += '"';  // Escaped: a literal quote.
            ++i;
          }
          // Otherwise the quote is read as a quote in the next round.
        } else {
          arg.append(backslashes, '\\');
        }
      } else if (line[i] == '"') {
        ++i;
        if (!quoted) {
          quoted = true;
        } else if (i < end && line[i] == '"') {
          arg += '"';
          ++i;
          quoted = false;
        } else {
          quoted = false;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace platform
