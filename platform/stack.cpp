#include <cxxabi.h>

#include <cstdlib>

#include "platform/stack.h"

namespace platform {

std::string Demangle(const std::string& symbol) {
  if (symbol.compare(0, 2, "_Z") != 0) return symbol;
  int status = 0;
  char* readable = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  if (readable == nullptr) return symbol;
  std::string out = readable;
  std::free(readable);
  return out;
}

}  // namespace platform
