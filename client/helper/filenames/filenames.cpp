#include "client/helper/filenames/filenames.h"

#include <regex>
#include <string_view>

namespace filenames {
namespace {

// The nine characters Windows refuses in a name, and the control characters 0x00-0x1F, which it
// refuses too (and NUL would end the name early). DEL (0x7F) is an ordinary character to
// Windows and POSIX file systems alike, so it stays.
bool isForbidden(char c) {
  return static_cast<unsigned char>(c) < 0x20 ||
         std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
}

// The reserved device names, found anywhere and in any letter case. The pattern has no
// repetition, so the standard matcher's depth stays bounded whatever the name. Built during
// static initialisation, before any use, and only read afterwards.
const std::regex reserved_name_pattern(R"(CON|PRN|AUX|NUL|(COM|LPT)[1-9])",
                                       std::regex::ECMAScript | std::regex::icase);

}  // namespace

// The two repeated patterns, "[forbidden]+" and "[. ]+$", are walked by hand: names come from
// the cloud, and the standard matcher recurses once per character of a repeated class, so a long
// run in a hostile name would exhaust the stack.
std::string CheckFilename(std::string_view name) {
  // Every run of forbidden characters becomes one "_".
  std::string safe;
  safe.reserve(name.size() + 2);
  for (size_t i = 0; i < name.size();) {
    if (!isForbidden(name[i])) {
      safe += name[i++];
      continue;
    }
    while (i < name.size() && isForbidden(name[i])) ++i;
    safe += '_';
  }

  // A final run of full stops and spaces becomes one "_".
  size_t kept = safe.find_last_not_of(". ");
  kept = kept == std::string::npos ? 0 : kept + 1;
  if (kept < safe.size()) {
    safe.resize(kept);
    safe += '_';
  }

  if (std::regex_search(safe, reserved_name_pattern)) return "_" + safe;
  return safe;
}

}  // namespace filenames
