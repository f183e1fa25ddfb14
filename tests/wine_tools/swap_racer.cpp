// Replaces a file over and over, as a local attacker would race a program that checks a file and
// then uses it: a fresh link to the first source and then to the second is renamed over the
// target in turn, with a pause of a millisecond between turns, until the stop file exists or the
// time is up. Prints "replaced=N refused=M not_staged=K": renames that went through, those that
// the target's sharing (or anything else) refused, and turns whose link or copy of the source
// could not be made.
// Usage: swap_racer.exe TARGET SOURCE_A SOURCE_B STOP_FILE MILLISECONDS
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/base/unicode.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  platform::InitArguments(argc, argv);
  const auto& args = platform::Arguments();
  if (args.size() != 6) {
    std::fprintf(stderr, "usage: swap_racer TARGET SOURCE_A SOURCE_B STOP_FILE MILLISECONDS\n");
    return 2;
  }
  const std::wstring target = platform::Widen(args[1]);
  const std::wstring sources[] = {platform::Widen(args[2]), platform::Widen(args[3])};
  const std::wstring stop_file = platform::Widen(args[4]);
  const std::wstring staging = target + L".racer";
  const ULONGLONG end = GetTickCount64() + std::stoull(args[5]);
  long replaced = 0;
  long refused = 0;
  long not_staged = 0;
  for (unsigned turn = 0; GetTickCount64() < end; ++turn) {
    // Every call here is a request to the one wineserver that the launches under test need as
    // well; without a pause the racer can starve them until the test's time-outs fire. A
    // millisecond (the shortest Sleep) still swaps the file hundreds of times a launch.
    if (turn != 0) Sleep(1);
    if (turn % 64 == 0 && GetFileAttributesW(stop_file.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    const std::wstring& source = sources[turn % 2];
    DeleteFileW(staging.c_str());
    // A source that is the target's file (linked earlier) cannot be linked while that is held.
    if (!CreateHardLinkW(staging.c_str(), source.c_str(), nullptr) &&
        !CopyFileW(source.c_str(), staging.c_str(), FALSE)) {
      ++not_staged;
      continue;
    }
    if (MoveFileExW(staging.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      ++replaced;
    } else {
      ++refused;
    }
  }
  DeleteFileW(staging.c_str());
  std::printf("replaced=%ld refused=%ld not_staged=%ld\n", replaced, refused, not_staged);
  return 0;
}
