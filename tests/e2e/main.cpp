// The end-to-end suite's entry: reads where the program under test is, then runs the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/host.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  auto& host = e2e::Host();
  if (const char* arch = std::getenv("CORVADESK_WINE_ARCH"); arch != nullptr && *arch != '\0')
    host.wine_arch = arch;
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
    else if (const char* v = value("--wine-arch="))
      host.wine_arch = v;
    else if (const char* v = value("--sample-client="))
      host.sample_client = v;
    else if (const char* v = value("--tools-dir="))
      host.tools_dir = v;
  }
  if (host.host.empty() || (host.wine_arch != "win32" && host.wine_arch != "win64")) {
    std::fprintf(
        stderr,
        "usage: e2e_tests --host=PATH [--wine --wine-prefix=DIR [--wine-arch=win32|win64]] "
        "[--sample-client=PATH] [--tools-dir=DIR]\n");
    return 2;
  }
  if (host.wine && host.wine_arch == "win64") {
    // What every Wine program of the suite needs in a 64-bit prefix, its tools and Wine's own
    // programs (reg, regedit, cmd) too: they inherit it.
    setenv("WINELOADER", "/usr/lib/wine/wine64", 1);
    setenv("WINESERVER", "/usr/lib/wine/wineserver64", 1);
    setenv("WINEARCH", "win64", 1);
  }
  return RUN_ALL_TESTS();
}
