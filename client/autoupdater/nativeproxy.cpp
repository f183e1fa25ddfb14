#include "client/autoupdater/nativeproxy.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "client/autoupdater/autoupdater.h"
#include "client/helper/log/log.h"
#include "client/helper/nmprotocol/protocol.h"
#include "platform/piped_child.h"
#include "platform/process.h"

namespace autoupdater {
namespace {

// One direction of the relay, until the end of its input or a failure ends the process. Each
// frame is read into the same buffer and passed on as it was read, length and body together.
[[noreturn]] void copyMessages(platform::NativeHandle writer, platform::NativeHandle reader,
                               std::shared_future<void> hold) {
  nmprotocol::FrameBuffer frame;
  for (;;) {
    auto read = nmprotocol::ReadFrame(reader, frame);
    if (!read) {
      platform::WriteStderr("Error reading message, stopping early: " + read.error().text + "\n");
      exitOnError(exitcodes::NativeProtocolError);
    }
    if (!*read) {
      logging::Info("No message left, exiting normally");
      platform::ExitNow(0);
    }
    // Messages can be 64 MiB: the entries are built only when they will be written.
    const bool debug = logging::Enabled(logging::Level::kDebug);
    if (debug) logging::Debug("Received " + std::string(frame.body()));
    if (hold.valid()) {
      hold.wait();
      hold = {};
    }
    if (auto written = nmprotocol::WriteFrame(frame, writer); !written) {
      platform::WriteStderr("Error writing message, stopping early: " + written.error().text +
                            "\n");
      exitOnError(exitcodes::NativeProtocolError);
    }
    if (debug) logging::Debug("Sent " + std::string(frame.body()));
  }
}

}  // namespace

void pipeMessages(platform::NativeHandle writer, platform::NativeHandle reader,
                  std::shared_future<void> hold) {
  try {
    std::thread(copyMessages, writer, reader, std::move(hold)).detach();
  } catch (const std::system_error& e) {
    // Without both directions there is no relay; the child is left to see its input end.
    platform::WriteStderr(std::string("Error starting message copy, stopping early: ") + e.what() +
                          "\n");
    exitOnError(exitcodes::NativeProtocolError);
  }
}

exitcodes::Code startAndWait(const std::string& binary_path, const std::string& initial_message) {
  logging::Debug("Starting message proxy loop");
  const auto& arguments = platform::Arguments();
  const std::vector<std::string> child_args(
      arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
  auto child = platform::SpawnWithPipes(binary_path, child_args);
  if (!child) {
    platform::WriteStderr("Could not start command: " + child.error().text + "\n");
    return exitcodes::CannotStartCommand;
  }

  // Task A passes nothing on before the initial message has been written, so that the child
  // always sees the version message first. It still reads meanwhile, and an end of the
  // browser's input still ends the process at once.
  std::promise<void> initial_written;
  pipeMessages(child->to_child.Get(), platform::StdIn(), initial_written.get_future().share());
  pipeMessages(platform::StdOut(), child->from_child.Get());

  // A failure here needs no handling of its own: a child whose input is broken fails task A's
  // next write, and a child that has ended closes its output, which task B sees.
  (void)nmprotocol::WriteMessage(initial_message, child->to_child.Get());
  initial_written.set_value();

  // The child and its pipes stay in this frame for the rest of the process's life; the copy
  // tasks end the process, and nothing ever makes this future ready.
  std::promise<void> never;
  never.get_future().wait();
  return exitcodes::Ok;
}

}  // namespace autoupdater
