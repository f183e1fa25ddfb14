// The relay: starts the client binary and moves frames between it and the browser until either
// side ends, which ends the process.
//
// Threading: two copy tasks, one per direction; task A (browser to child) runs on a thread of
// its own and task B (child to browser) on the thread that started the child. An initial
// message larger than the pipe to the child holds is written by a third thread, so that task A
// never waits for the child to read it. Each stream is read by exactly one of them, and every
// write is made under the stream's process-wide lock. The task that first meets an end or a
// failure ends the process for all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/autoupdater/exitcodes/codes.h"
#include "platform/base/stream.h"
#include "platform/fs/fs.h"
#include "platform/fs/fs_folder.h"

namespace autoupdater {

// Starts the client binary with this program's arguments, relays, and never returns once the
// child has started. Returns CannotStartCommand when it cannot be started. `binary_file` is the
// verified binary held open since it was hashed (checkBinary): it is the file that starts, with
// `binary_path` as its program name, and it is closed once the child has started, as are the
// `folders` held on its path.
exitcodes::Code startAndWait(const std::string& binary_path, platform::UniqueHandle binary_file,
                             platform::FolderHold folders, const std::string& initial_message);

// Starts a copy task that moves frames from `reader` to `writer` and returns at once. The task
// ends the process: with status 0 at a clean end of `reader`, through exitOnError with
// NativeProtocolError when a frame cannot be read or written. When `first` is given, the task
// writes it to `writer` as one message before it reads (a failure of that write is left to the
// task's next write); its bytes must stay for the rest of the process's life.
void pipeMessages(platform::NativeHandle writer, platform::NativeHandle reader,
                  std::optional<std::string_view> first = std::nullopt);

}  // namespace autoupdater
