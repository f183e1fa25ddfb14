#include "client/helper/filenames/filenames.h"

#include <regex>

namespace filenames {
namespace {

// libstdc++'s default matcher recurses once per character of a repeated class, so a long run in
// a hostile name would exhaust the stack; its non-backtracking matcher takes linear time and
// constant depth. None of the patterns needs back-references.
constexpr auto kSyntax = std::regex::ECMAScript | std::regex_constants::__polynomial;

// Built during static initialisation, before any use, and only read afterwards.
// The nine characters Windows refuses in a name, and the control characters 0x00-0x1F, which it
// refuses too (and NUL would end the name early). DEL (0x7F) is an ordinary character to
// Windows and POSIX file systems alike, so it stays.
const std::regex forbidden_pattern(R"([\x00-\x1f"*/:<>?\\|]+)", kSyntax);
// The trailing-dot pattern "[. ]+$", matched at the start of the reversed name: searching
// forward would retry "$" from every full stop of a long inner run, which takes quadratic time.
const std::regex trailing_dot_pattern_reversed(R"(^[. ]+)", kSyntax);
const std::regex reserved_name_pattern(R"(CON|PRN|AUX|NUL|(COM|LPT)[1-9])",
                                       kSyntax | std::regex::icase);

}  // namespace

std::string CheckFilename(std::string_view name) {
  std::string safe = std::regex_replace(std::string(name), forbidden_pattern, "_");

  std::string reversed(safe.rbegin(), safe.rend());
  std::smatch trailing;
  if (std::regex_search(reversed, trailing, trailing_dot_pattern_reversed,
                        std::regex_constants::match_continuous)) {
    safe.resize(safe.size() - static_cast<size_t>(trailing.length(0)));
    safe += '_';
  }

  if (std::regex_search(safe, reserved_name_pattern)) return "_" + safe;
  return safe;
}

}  // namespace filenames
