// The program's entry: Chrome's native messaging host, or its own installer.
#include "client/autoupdater/autoupdater.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::InitArguments(argc, argv);
  return autoupdater::Main();
}
