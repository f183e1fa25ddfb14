// The unit test binary's entry. A test that needs a real child process re-runs this binary:
// when the first argument is "--child", the rest names what the child does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>

#include "tests/unit_child.h"

#ifndef _WIN32
#include <unistd.h>

namespace {

// No test may write into the home folder of whoever runs the tests: the code under test puts
// its cache folders (and the registry's stand-in) there. The whole run, children included, gets
// a fresh folder of its own as its home, removed at the end. On Windows the home is the
// account's profile, which no variable moves; the tests that need it say what they do there.
class OwnHome {
 public:
  OwnHome() {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty()) base = "/tmp";
    std::string pattern = base + "/corvadesk-unit-home-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || setenv("HOME", pattern.c_str(), 1) != 0) {
      std::perror("unit tests: cannot make a home folder of their own");
      std::exit(1);
    }
    path_ = pattern;
  }
  ~OwnHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);  // Links inside are removed, never followed.
  }

 private:
  std::string path_;
};

}  // namespace
#endif

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return unit_child::Run(argc, argv);
#ifndef _WIN32
  OwnHome home;
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
