#pragma once
// The module as outside callers reach it: the shared library opened with
// dlopen and its exports bound by name.
#include <dlfcn.h>

#include <string>

#include "kptcrypto.h"

namespace kpttest {

struct ModuleApi {
  void* handle = nullptr;
#define KPT_EXPORT(name) decltype(&::name) name = nullptr;
#include "module_exports.inc"
#undef KPT_EXPORT

  static std::string path() { return std::string(ZAN_INSTALL_DIR) + "/libkptcrypto.so"; }

  ModuleApi() {
    handle = dlopen(path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
#define KPT_EXPORT(n) n = reinterpret_cast<decltype(&::n)>(dlsym(handle, #n));
#include "module_exports.inc"
#undef KPT_EXPORT
  }
  ~ModuleApi() {
    if (handle != nullptr) dlclose(handle);
  }
  ModuleApi(const ModuleApi&) = delete;
  ModuleApi& operator=(const ModuleApi&) = delete;
  bool complete() const {
    bool all = handle != nullptr;
#define KPT_EXPORT(n) all = all && n != nullptr;
#include "module_exports.inc"
#undef KPT_EXPORT
    return all;
  }
};

}  // namespace kpttest
