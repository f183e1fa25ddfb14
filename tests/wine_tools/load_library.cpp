// Loads the library named by its argument the way a program that takes no care does (the
// executable's folder searched first); status 0 when it loaded.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return LoadLibraryA(argv[1]) != nullptr ? 0 : 1;
}
