#include "platform/process/process.h"

namespace platform {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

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
