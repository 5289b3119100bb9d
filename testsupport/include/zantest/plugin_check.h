// Checks every network driver plug-in must pass as the core loads it: by its
// file in the install folder, through the six exported names and nothing else.
// Each plug-in's tests call these with its own file name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "rdn.h"

namespace zantest {

struct PluginLibrary {
  void* handle = nullptr;
  explicit PluginLibrary(const char* file) {
    handle = ::dlopen((std::string(ZAN_INSTALL_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~PluginLibrary() {
    if (handle != nullptr) ::dlclose(handle);
  }
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  void* sym(const char* name) const { return ::dlsym(handle, name); }
};

inline void expectSixExportsOnly(const char* file) {
  PluginLibrary lib(file);
  ASSERT_NE(lib.handle, nullptr) << ::dlerror();
  for (const char* name :
       {"RDNInit", "RDNExit", "RDNSendPacket", "RDNHandleAPIRequest", "RDNUserConfig", "GetPropertyPages"}) {
    EXPECT_NE(lib.sym(name), nullptr) << name;
  }
  for (const char* name : {"DriverInit", "DriverExit",
                           "_Z10DriverInitP10SerializerPPvP11ActiveQueueS4_PS4_S5_PKDsS7_PFvS1_P6PacketES1_"}) {
    EXPECT_EQ(lib.sym(name), nullptr) << name;
  }
}

// A driver with configuration pages (on the configuration kit) shows its
// wizard and pages whatever the section holds; its own tests check them.
inline void expectUnconfiguredOpenFailsCleanly(const char* file, bool hasConfigurationPages = false) {
  PluginLibrary lib(file);
  ASSERT_NE(lib.handle, nullptr) << ::dlerror();
  auto init = reinterpret_cast<RDNInitFn>(lib.sym("RDNInit"));
  auto exit = reinterpret_cast<RDNExitFn>(lib.sym("RDNExit"));
  auto config = reinterpret_cast<RDNUserConfigFn>(lib.sym("RDNUserConfig"));
  auto pages = reinterpret_cast<GetPropertyPagesFn>(lib.sym("GetPropertyPages"));
  ASSERT_TRUE(init && exit && config && pages);
  RDNHandle handle = nullptr;
  EXPECT_EQ(init(nullptr, &handle, nullptr, nullptr, u"NoSuchSection", nullptr), eErrFailed);
  EXPECT_EQ(exit(handle), 1);
  if (hasConfigurationPages) return;
  EXPECT_EQ(config(0, u"NoSuchSection"), RDN_CONFIG_CANCELLED);
  RDNPageEntry* list = reinterpret_cast<RDNPageEntry*>(1);
  EXPECT_EQ(pages(nullptr, u"NoSuchSection", &list), 0);
  EXPECT_EQ(list, nullptr);
}

}  // namespace zantest
