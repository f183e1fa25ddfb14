// A function of a library loaded at run time (POSIX; for the service files that load one).
#pragma once

#include <dlfcn.h>

namespace platform {

// Sets `function` to the library's function of that name; false when it has none.
template <typename Function>
bool FindSymbol(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

}  // namespace platform
