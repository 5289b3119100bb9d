#pragma once
// The dial-up networking entry points the driver binds from "rasapi32.dll".
#include "plat/module.h"

struct RasApi {
  plat::HMODULE module = nullptr;
  ~RasApi() {
    if (module != nullptr) plat::freeLibrary(module);
  }
};
