// Entries that another user made, for the tests of what a run of ours may follow. Only root can
// give an entry away (POSIX builds only): Owned() is false otherwise, and the test skips that
// part.
#pragma once

#include <cstdlib>
#include <string>

namespace testing_support {

// The user that tests give entries to: "nobody" on Debian.
inline constexpr const char kOtherUser[] = "65534:65534";

// Makes `path` itself (a link as the link, not what it points to) belong to the other user.
inline bool GiveToAnotherUser(const std::string& path) {
  return std::system(
             ("chown -h " + std::string(kOtherUser) + " '" + path + "' 2>/dev/null").c_str()) == 0;
}

}  // namespace testing_support
