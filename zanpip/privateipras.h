/*
 * Holds the dial-up entry points looked up in the loaded module and owns that module: destroying
 * or replacing the struct frees it. bound() needs every pointer except RasGetEntryPropertiesA.
 */
#pragma once
// The dial-up networking entry points the driver binds from "rasapi32.dll".
#include "plat/module.h"
#include "plat/ras.h"

struct RasApi {
  plat::HMODULE module = nullptr;
  plat::RasDialAFn RasDialA = nullptr;
  plat::RasEnumConnectionsAFn RasEnumConnectionsA = nullptr;
  plat::RasGetConnectStatusAFn RasGetConnectStatusA = nullptr;
  plat::RasGetErrorStringAFn RasGetErrorStringA = nullptr;
  plat::RasHangUpAFn RasHangUpA = nullptr;
  plat::RasGetEntryPropertiesAFn RasGetEntryPropertiesA = nullptr;

  bool bound() const {
    return RasDialA && RasEnumConnectionsA && RasGetConnectStatusA && RasGetErrorStringA && RasHangUpA;
  }
  ~RasApi() {
    if (module != nullptr) plat::freeLibrary(module);
  }
};
