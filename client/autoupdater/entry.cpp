// The road of one run, from the start-up hook to the relay.
#include <utility>

#include "client/autoupdater/autoupdater.h"
#include "client/autoupdater/local.h"
#include "client/autoupdater/nativeproxy.h"
#include "client/bootstrap/bootstrap.h"
#include "client/helper/log/log.h"
#include "platform/fs/fs.h"

namespace autoupdater {

int Main() {
  const std::string log_template =
      platform::JoinPath({"{{.Env.CacheFolderPath}}", "logs", "bootstrap.log"});
  std::optional<env::Env> e = bootstrap::Bootstrap(log_template);
  // Shutdown runs when the entry returns normally; the exits below leave the log file to the
  // operating system.
  struct ShutdownAtReturn {
    ~ShutdownAtReturn() { bootstrap::Shutdown(); }
  } shutdown_at_return;
  if (!e) return 0;

  InitialMessage initial = readInitialMessage();
  exitOnError(initial.code);

  Handshake handshake = initVersionHandshake(initial.message);
  exitOnError(handshake.code);

  BinaryPath binary = checkBinary(handshake.version.Expected, e->CacheFolderPath);
  exitOnError(binary.code);

  // The relay ends the process itself once the child has started; it returns only when the
  // child cannot be started.
  exitOnError(startAndWait(binary.path, std::move(binary.file), std::move(binary.folders),
                           *initial.message));
  return 0;
}

}  // namespace autoupdater
