// The program's entry: Chrome's native messaging host, or its own installer.
#include "client/autoupdater/autoupdater.h"
#include "client/helper/systemproxy/systemproxy.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  // First of all: no library but the system's own, and no file opened later taking the place
  // of a standard stream that was closed.
  platform::StartProcess();
  platform::InitArguments(argc, argv);
  // Last of the set-up, before the road of the run: the user's system proxy goes into the
  // environment, where the HTTP client and every child process find it.
  systemproxy::OverrideEnvWithSystemProxy();
  return autoupdater::Main();
}
