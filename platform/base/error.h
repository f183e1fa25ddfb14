// The error value that crosses module boundaries, and the result types built on it.
#pragma once

#include <expected>
#include <string>
#include <utility>

// An error: the text that messages print ("the error's text"), its kind, and the code that its
// source gave it. A code means something only within its kind: errno's 28 (ENOSPC) and libcurl's
// 28 (a time-out) are different errors, so a test for one kind never matches another.
struct Error {
  enum class Kind {
    // Found by this program itself; no code.
    kPlain,
    // The operating system's: `code` is errno on POSIX, GetLastError() on Windows.
    kSystem,
    // The HTTP library's (a CURLcode, a WinHTTP error), of none of the kinds below.
    kHttpLibrary,
    // A time limit of a request ran out.
    kTimeout,
    // No connection to the proxy or server could be made.
    kConnectFailure,
    // A proxy refused the tunnel.
    kProxyRefused,
  };

  std::string text;
  Kind kind = Kind::kPlain;
  // The source's own code, kept for what comes from the system or a library (a time-out that
  // libcurl reported carries its CURLcode); 0 for what this program found itself.
  long code = 0;

  const std::string& Text() const { return text; }
  // The system's code (errno, GetLastError), or 0 for an error that is not the system's.
  long SystemCode() const { return kind == Kind::kSystem ? code : 0; }
  // The same error, its text after `context`: "<context>: <text>".
  Error In(const std::string& context) const { return Error{context + ": " + text, kind, code}; }

  // An error of the system, with a text of the caller's.
  static Error System(std::string text, long code) {
    return Error{std::move(text), Kind::kSystem, code};
  }
};

template <class T>
using Expected = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for returning a failure from a function that returns Expected or Status.
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error{std::move(text)});
}
// The same for an error of the system: `system_code` is errno or GetLastError().
inline std::unexpected<Error> Fail(std::string text, long system_code) {
  return std::unexpected<Error>(Error::System(std::move(text), system_code));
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
