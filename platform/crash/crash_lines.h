// The lines of a crash report, as a dying process writes them on its standard error and its
// watcher reads them back: the writer (safe in a crash handler) and the parser side by side, so
// that the two cannot drift apart.
//
// A report is a `begin` line followed by the crash's class, a line of text telling what
// happened, one `frame` line per stack frame (innermost first) and an `end` line. Each marker
// line starts with a token that only the watcher and its copy know. A frame line holds the
// marker, then file, line (0: unknown), 1 for this program's own code or else 0, and method (a
// symbol as the linker knows it, or an offset in the file), separated by tabs.
//
// Threading: a CrashLineWriter is used by one task at a time; it allocates nothing and makes no
// call but its write function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crash/stack.h"

namespace platform {

// What follows the token in each marker line.
inline constexpr std::string_view kCrashBeginSuffix = " crash ";
inline constexpr std::string_view kCrashFrameSuffix = " frame ";
inline constexpr std::string_view kCrashEndSuffix = " end";

// The whole marker texts of one token; each is written at the start of its line.
struct CrashMarkers {
  std::string begin;
  std::string frame;
  std::string end;
};

// The markers for a token.
CrashMarkers CrashMarkersFor(const std::string& token);

// Writes a report's lines through a raw write function (one that a crash handler may call).
// The markers must outlive the writer and stay unchanged.
class CrashLineWriter {
 public:
  using RawWrite = void (*)(const char* text, std::size_t size);
  CrashLineWriter(const CrashMarkers& markers, RawWrite write) : markers_(markers), write_(write) {}

  // The begin line, with the crash's class.
  void Begin(const char* error_class);
  // Pieces of the text line; EndLine ends it.
  void Text(const char* text);
  void Text(const char* text, std::size_t size) { write_(text, size); }
  // A number as 0x and at least `min_digits` lower-case hexadecimal digits.
  void Hex(std::uintptr_t value, int min_digits = 1);
  void EndLine() { write_("\n", 1); }
  // A frame line of code in the module at path `file` at an unknown line: named by its symbol,
  // or (null symbol) by its offset in the file. The module is written by its file name alone.
  void Frame(const char* file, bool own, const char* symbol, std::uintptr_t offset);
  // The end line.
  void End();

 private:
  const CrashMarkers& markers_;
  RawWrite write_;
};

// The frame line of a known frame (without the line feed): for reports written by ordinary
// code.
std::string CrashFrameLine(const std::string& frame_marker, const StackFrame& frame);

// A frame from the fields of a frame line (what follows the frame marker), its method
// demangled.
StackFrame ParseCrashFrame(std::string_view fields);

}  // namespace platform
