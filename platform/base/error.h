// The error value that crosses module boundaries, and the result types built on it.
#pragma once

#include <expected>
#include <string>
#include <utility>

// An error: the text that messages print ("the error's text") and, when it came from the
// operating system, the system's own code (errno on POSIX, GetLastError on Windows).
struct Error {
  std::string text;
  long system_code = 0;

  const std::string& Text() const { return text; }
};

template <class T>
using Expected = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for returning a failure from a function that returns Expected or Status.
inline std::unexpected<Error> Fail(std::string text, long system_code = 0) {
  return std::unexpected<Error>(Error{std::move(text), system_code});
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

namespace platform {

// The error of the last failed system call, as "<context>: <system's reason>".
// Reads errno on POSIX and GetLastError() on Windows. The context is the operation and what it
// acted on ("start C:\x.exe"): a Windows text that leaves a place for a name (%1) gets what the
// context names there.
Error LastError(const std::string& context);

// The same for a known system code.
Error SystemError(long code, const std::string& context);

// Fills the inserts (%1 to %9) of a system text, which Windows leaves as they are: each gets
// what the context names, the words after its first (the operation), such as the path in
// "start C:\x.exe", or "it" for a context of one word. Portable, so that both builds test it.
std::string FillInserts(std::string reason, const std::string& context);

}  // namespace platform
