// A child process whose standard input and output are pipes held by this process: the client
// binary that the relay starts and talks to in frames.
//
// Ownership: PipedChild owns the parent's ends of both pipes and (on Windows) the process
// handle. Nothing here waits for the child or ends it; when the owner goes, only the handles
// close, and the child sees the end of its standard input.
#pragma once

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/stream.h"
#include "platform/fs/fs_folder.h"

namespace platform {

struct PipedChild {
  UniqueHandle to_child;    // Writing end of the pipe on the child's standard input.
  UniqueHandle from_child;  // Reading end of the pipe on the child's standard output.
  UniqueHandle process;     // The process handle on Windows; not used on POSIX.
  long pid = 0;             // The child's process id.
};

// Starts `program` (a path; no search on PATH) with `args` after the program name, passed
// unchanged. Its standard input and output are new pipes, its standard error the null device,
// its environment and working folder this process's own. No other handle of this process
// reaches the child. On Windows the child shares this process's console, and gets a hidden
// one of its own only when there is none. Fails when the child cannot be started (missing
// file, not executable, not a program). Started through StartProgram (start.h).
Expected<PipedChild> SpawnWithPipes(const std::string& program,
                                    const std::vector<std::string>& args);

// Opens a program file for reading and holds it for SpawnWithPipes below, so that what starts
// is exactly what was read through the handle. On Windows others may read the file while it is
// held, but not write, rename, replace or delete it; on POSIX they may, but the file that the
// descriptor holds is the one that starts, whatever the path names by then.
Expected<UniqueHandle> OpenProgramFile(const std::string& path);
// The same for the file `name` in a held folder, opened as itself: a link there is refused. On
// Windows the folder's hold keeps the path to it in place, so the file is opened by that path.
Expected<UniqueHandle> OpenProgramFile(const Folder& folder, std::string_view name);

// The same as above for a file held by OpenProgramFile (the caller keeps it open until this
// returns). `program` is still the child's program name: on POSIX its argv[0], on Windows the
// path that CreateProcessW opens, which the held file keeps in place.
Expected<PipedChild> SpawnWithPipes(NativeHandle program_file, const std::string& program,
                                    const std::vector<std::string>& args);

}  // namespace platform
