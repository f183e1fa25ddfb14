// The end-to-end suite's entry: reads where the program under test is, then runs the tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/host.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  auto& host = e2e::Host();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      size_t n = std::strlen(name);
      return arg.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--host="))
      host.host = v;
    else if (arg == "--wine")
      host.wine = true;
    else if (const char* v = value("--wine-prefix="))
      host.wine_prefix = v;
    else if (const char* v = value("--sample-client="))
      host.sample_client = v;
    else if (const char* v = value("--tools-dir="))
      host.tools_dir = v;
  }
  if (host.host.empty()) {
    std::fprintf(stderr,
                 "usage: e2e_tests --host=PATH [--wine --wine-prefix=DIR] "
                 "[--sample-client=PATH] [--tools-dir=DIR]\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
