#pragma once
// What other parts of the layer keep per module (parsed resources) is
// forgotten when the module is freed. They register here instead of the
// loader knowing them.
#include "plat/module.h"

namespace plat::detail {

using ModuleFreeHook = void (*)(HMODULE module);

// Called before every freeLibrary's dlclose; hook must stay valid for the
// library's life. At most a few hooks: the table is fixed.
void addModuleFreeHook(ModuleFreeHook hook);

}  // namespace plat::detail
