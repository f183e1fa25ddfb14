// The road of one run, from the start-up hook to the relay.
#include "client/autoupdater/autoupdater.h"
#include "client/autoupdater/local.h"
#include "client/bootstrap/bootstrap.h"
#include "client/helper/log/log.h"
#include "platform/fs.h"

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

  // The relay (startAndWait with binary.path and the initial message) takes over from here.
  logging::Info("Client binary ready: " + binary.path);
  return 0;
}

}  // namespace autoupdater
