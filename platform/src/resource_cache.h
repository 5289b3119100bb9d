#pragma once
// The parsed resources of a module are forgotten when it is freed.
#include "plat/module.h"

namespace plat::detail {
void forgetModuleResources(HMODULE module);
}
