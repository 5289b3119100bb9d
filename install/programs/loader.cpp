// Loads a library as the setup program does and calls one of its exports
// that takes no arguments: zaninst_loader <library> <export>. Exits with the
// export's result (or 100 when it cannot be called). It links the utility
// library, so that library's exports are loaded first.
#include <dlfcn.h>

#include "zan/install.h"

int main(int argc, char** argv) {
  if (argc != 3) return 100;
  // The utility library is in use before the installer library arrives.
  char folder[260];
  GetInstallPath(folder, sizeof folder);
  void* lib = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return 100;
  const auto fn = reinterpret_cast<int (*)()>(::dlsym(lib, argv[2]));
  if (fn == nullptr) return 100;
  return fn();
}
