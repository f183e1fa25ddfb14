// The installer's command-line decision on arbitrary arguments: it decides, complains or writes
// its usage, and never runs an action for a launch by an extension or a conflicting line.
#include "client/helper/nhinstall/install.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  // Arguments are the input's NUL-separated pieces, after a program name.
  std::vector<std::string> args = {"corvadesk-host.exe"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);

  int ran = 0;
  auto actions_for = [&](bool) {
    nhinstall::Actions actions;
    auto count = [&] { ++ran; };
    actions.uninstall = actions.uninstallExtension = actions.deleteCache = actions.install =
        actions.installExtension = count;
    return actions;
  };
  std::string output;
  auto decision = nhinstall::checkArgs(args, "pjhcnaoblgemdkfipbachnolgjedmkfa", actions_for,
                                       [&](std::string_view text) { output += text; });
  if (decision != nhinstall::Decision::kActed && ran != 0) __builtin_trap();
  if (!nhinstall::getLaunchedFromExtension(args).empty() && ran != 0) __builtin_trap();
  return 0;
}
