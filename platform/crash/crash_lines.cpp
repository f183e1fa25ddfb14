#include "platform/crash/crash_lines.h"

#include <cstdlib>
#include <cstring>

namespace platform {

CrashMarkers CrashMarkersFor(const std::string& token) {
  return {token + std::string(kCrashBeginSuffix), token + std::string(kCrashFrameSuffix),
          token + std::string(kCrashEndSuffix)};
}

void CrashLineWriter::Begin(const char* error_class) {
  write_(markers_.begin.data(), markers_.begin.size());
  Text(error_class);
  EndLine();
}

void CrashLineWriter::Text(const char* text) { write_(text, std::strlen(text)); }

void CrashLineWriter::Hex(std::uintptr_t value, int min_digits) {
  char digits[2 + 2 * sizeof value];
  std::size_t n = sizeof digits;
  int written = 0;
  do {
    digits[--n] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
    ++written;
  } while ((value != 0 || written < min_digits) && n > 2);
  digits[--n] = 'x';
  digits[--n] = '0';
  write_(digits + n, sizeof digits - n);
}

void CrashLineWriter::Frame(const char* file, bool own, const char* symbol, std::uintptr_t offset) {
  write_(markers_.frame.data(), markers_.frame.size());
  // The module by its file name alone: its folder would tell the user's name.
  const char* name = file;
  for (const char* c = file; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  Text(name);
  Text(own ? "\t0\t1\t" : "\t0\t0\t");
  if (symbol != nullptr) {
    Text(symbol);
  } else {
    Hex(offset);
  }
  EndLine();
}

void CrashLineWriter::End() {
  write_(markers_.end.data(), markers_.end.size());
  EndLine();
}

std::string CrashFrameLine(const std::string& frame_marker, const StackFrame& frame) {
  std::string line = frame_marker;
  line += frame.file;
  line += '\t';
  line += std::to_string(frame.line);
  line += frame.in_project ? "\t1\t" : "\t0\t";
  line += frame.method;
  return line;
}

StackFrame ParseCrashFrame(std::string_view fields) {
  StackFrame frame;
  std::string_view parts[3];
  for (auto& part : parts) {
    size_t tab = fields.find('\t');
    part = fields.substr(0, tab);
    fields = tab == std::string_view::npos ? std::string_view() : fields.substr(tab + 1);
  }
  frame.file = std::string(parts[0]);
  frame.line = std::atoi(std::string(parts[1]).c_str());
  frame.in_project = parts[2] == "1";
  frame.method = Demangle(std::string(fields));
  return frame;
}

}  // namespace platform
