// How this program starts another process: the one routine behind the client's start
// (piped_child.h) and the crash watch's copy (watch.h), so that what a start needs (which
// handles reach the child, its environment, its console, the file that runs) is decided once.
//
// Ownership: StartProgram borrows every handle of its plan and closes none of them; the caller
// keeps the program file (and any folders it holds, see fs.h) until the call has returned.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/stream.h"
#include "platform/base/text.h"

namespace platform {

// What a child gets on Windows when this process has no console to share. With a console, the
// child always shares it: making one costs a console host process, and under Wine such a host
// also keeps the child's output pipe open until it exits. Not used on POSIX.
enum class WithoutConsole {
  kHidden,    // A console of its own without a window, for programs that may expect one.
  kDetached,  // No console: for this program's own copy, whose standard handles are all set.
};

// A variable to set in the child's environment, over any of the same name.
struct ExtraVariable {
  std::string name;
  std::string value;
};

// One process to start.
struct StartPlan {
  std::string program;  // The file's path: what the child's exec or CreateProcessW opens.
  // The file held open by the caller. On POSIX the child starts this very file, whatever the
  // path names by then; on Windows the caller's holds keep the path on it, and the handle is
  // not used. kInvalidHandle: the path is opened here.
  NativeHandle program_file = kInvalidHandle;
  std::string name;               // The child's program name: its argv[0], its command line head.
  std::vector<std::string> args;  // After the program name, passed unchanged.
  std::optional<ExtraVariable> variable;  // Else the child gets this process's environment.
  // The child's standard streams. These three reach the child and no other handle does.
  NativeHandle input = kInvalidHandle;
  NativeHandle output = kInvalidHandle;
  NativeHandle error = kInvalidHandle;
  WithoutConsole without_console = WithoutConsole::kHidden;
  std::string context;  // Starts the text of a failure, as "<context>: <reason>".
};

// A started child.
struct StartedProgram {
  UniqueHandle process;  // The process handle on Windows; not used on POSIX.
  long pid = 0;
};

// Starts the plan's program, its working folder this process's own, and returns once it runs
// (POSIX: once its exec has succeeded). Fails, leaving no process behind, when it cannot be
// started. On POSIX a script (#!) starts too: its interpreter then reads it through a descriptor
// of the held file, the only one beyond the three standard streams that reaches it.
Expected<StartedProgram> StartProgram(const StartPlan& plan);

// The null device, open for reading and writing: a child's stream that goes nowhere.
Expected<UniqueHandle> OpenNullDevice();

// The environment `entries` ("NAME=value" each, in their order) without any entry of
// `variable`'s name, and that variable at the end. With `any_case` (as Windows compares names)
// ASCII letters match in either case; else names match exactly. An entry without '=' stays.
template <class Char>
std::vector<std::basic_string<Char>> WithVariable(
    const std::vector<std::basic_string_view<Char>>& entries, std::basic_string_view<Char> name,
    std::basic_string_view<Char> value, bool any_case) {
  auto named = [&](std::basic_string_view<Char> entry) {
    if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (any_case ? text::AsciiLower(entry[i]) != text::AsciiLower(name[i]) : entry[i] != name[i])
        return false;
    }
    return true;
  };
  std::vector<std::basic_string<Char>> out;
  out.reserve(entries.size() + 1);
  for (auto entry : entries) {
    if (!named(entry)) out.emplace_back(entry);
  }
  std::basic_string<Char> added(name);
  added += '=';
  added += value;
  out.push_back(std::move(added));
  return out;
}

}  // namespace platform
