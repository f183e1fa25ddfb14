#include "client/autoupdater/nativeproxy.h"

#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "client/autoupdater/autoupdater.h"
#include "client/helper/log/log.h"
#include "client/helper/nmprotocol/protocol.h"
#include "platform/base/crash_stack.h"
#include "platform/process/piped_child.h"
#include "platform/process/process.h"

namespace autoupdater {
namespace {

// One direction of the relay, until the end of its input or a failure ends the process. Each
// frame is read into the same buffer and passed on as it was read, length and body together.
// `first`, when given, is written to `writer` as one message before anything is read.
[[noreturn]] void copyMessages(platform::NativeHandle writer, platform::NativeHandle reader,
                               std::optional<std::string_view> first) {
  // A failure here needs no handling of its own: a broken writer fails the next write, and a
  // child that has ended closes its output, which the other direction sees.
  if (first) (void)nmprotocol::WriteMessage(*first, writer);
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
    if (auto written = nmprotocol::WriteFrame(frame, writer); !written) {
      platform::WriteStderr("Error writing message, stopping early: " + written.error().text +
                            "\n");
      exitOnError(exitcodes::NativeProtocolError);
    }
    if (debug) logging::Debug("Sent " + std::string(frame.body()));
  }
}

// Runs `task` on a thread of its own for the rest of the process's life.
template <typename Task>
void startTask(Task task) {
  try {
    std::thread([task = std::move(task)]() mutable {
      platform::CrashStack crash_stack;
      task();
    }).detach();
  } catch (const std::system_error& e) {
    // Without both directions there is no relay; the child is left to see its input end.
    platform::WriteStderr(std::string("Error starting message copy, stopping early: ") + e.what() +
                          "\n");
    exitOnError(exitcodes::NativeProtocolError);
  }
}

}  // namespace

void pipeMessages(platform::NativeHandle writer, platform::NativeHandle reader,
                  std::optional<std::string_view> first) {
  startTask([writer, reader, first] { copyMessages(writer, reader, first); });
}

exitcodes::Code startAndWait(const std::string& binary_path, platform::UniqueHandle binary_file,
                             platform::FolderHold folders, const std::string& initial_message) {
  logging::Debug("Starting message proxy loop");
  const auto& arguments = platform::Arguments();
  const std::vector<std::string> child_args(
      arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
  auto child = platform::SpawnWithPipes(binary_file.Get(), binary_path, child_args);
  // Started or not, the file and its folders need not be held any more.
  binary_file.Reset();
  folders.Release();
  if (!child) {
    platform::WriteStderr("Could not start command: " + child.error().text + "\n");
    return exitcodes::CannotStartCommand;
  }

  // Task A must see the end of the browser's input whatever the child does, so it never
  // waits for the initial message to be taken. A message that the empty pipe holds whole is
  // written here at once, before task A starts, and the child always sees it first; a larger
  // one waits for the child to read and gets a thread of its own. Task B runs on this thread,
  // which has nothing else to do: a thread fewer (about 1 MiB of memory a thread under Wine).
  // The child and its pipes stay in this frame (as the initial message in the caller's) for
  // the rest of the process's life; the copy tasks end the process.
  const platform::NativeHandle to_child = child->to_child.Get();
  auto capacity = platform::PipeCapacity(to_child);
  if (capacity && nmprotocol::kMessageHeaderSize + initial_message.size() <= *capacity) {
    // A failure is left to task A's next write, as for a larger message.
    (void)nmprotocol::WriteMessage(initial_message, to_child);
  } else {
    startTask([to_child, &initial_message] {
      (void)nmprotocol::WriteMessage(initial_message, to_child);
    });
  }
  pipeMessages(to_child, platform::StdIn());
  copyMessages(platform::StdOut(), child->from_child.Get(), std::nullopt);
}

}  // namespace autoupdater
