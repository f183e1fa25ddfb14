// The installer's command-line decision on arbitrary arguments: it decides, complains or writes
// its usage, never runs an action for a launch by an extension or a conflicting line, and ends
// as failed exactly when an action that ran failed.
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
    // Odd-sized inputs make every action fail, so that the failure lines are tried too.
    auto count = [&] {
      ++ran;
      return size % 2 == 1 ? nhinstall::Failures{"failed\nstep"} : nhinstall::Failures{};
    };
    actions.uninstall = actions.uninstallExtension = actions.deleteCache = actions.install =
        actions.installExtension = count;
    return actions;
  };
  std::string output;
  auto decision = nhinstall::decideAndRun(args, "pjhcnaoblgemdkfipbachnolgjedmkfa", actions_for,
                                          [&](std::string_view text) { output += text; });
  const bool acted =
      decision == nhinstall::Decision::kActed || decision == nhinstall::Decision::kFailed;
  if (!acted && ran != 0) __builtin_trap();
  if ((decision == nhinstall::Decision::kFailed) != (ran != 0 && size % 2 == 1)) __builtin_trap();
  if (!nhinstall::getLaunchedFromExtension(args).empty() && ran != 0) __builtin_trap();
  return 0;
}
