// The built plug-in as the core loads it: by its file in the install
// folder, through the six exported names and nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "../../../include/rdn.h"

namespace {

struct Library {
  void* handle = nullptr;
  Library() { handle = ::dlopen((std::string(ZAN_INSTALL_DIR) + "/zanmobmt.so").c_str(), RTLD_NOW | RTLD_LOCAL); }
  ~Library() {
    if (handle != nullptr) ::dlclose(handle);
  }
  void* sym(const char* name) const { return ::dlsym(handle, name); }
};

TEST(ZanmobmtPlugin, ExportsTheSixNamesOnly) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << ::dlerror();
  for (const char* name : {"RDNInit", "RDNExit", "RDNSendPacket", "RDNHandleAPIRequest", "RDNUserConfig",
                           "GetPropertyPages"}) {
    EXPECT_NE(lib.sym(name), nullptr) << name;
  }
  for (const char* name : {"DriverInit", "DriverExit", "_Z10DriverInitP10SerializerPPvP11ActiveQueueS4_PS4_S5_PKDsS7_PFvS1_P6PacketES1_"}) {
    EXPECT_EQ(lib.sym(name), nullptr) << name;
  }
}

TEST(ZanmobmtPlugin, AnInterfaceWithoutConfigurationFailsToOpenCleanly) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << ::dlerror();
  auto init = reinterpret_cast<RDNInitFn>(lib.sym("RDNInit"));
  auto exit = reinterpret_cast<RDNExitFn>(lib.sym("RDNExit"));
  auto config = reinterpret_cast<RDNUserConfigFn>(lib.sym("RDNUserConfig"));
  auto pages = reinterpret_cast<GetPropertyPagesFn>(lib.sym("GetPropertyPages"));
  ASSERT_TRUE(init && exit && config && pages);
  RDNHandle handle = nullptr;
  EXPECT_EQ(init(nullptr, &handle, nullptr, nullptr, u"NoSuchSection", nullptr), eErrFailed);
  EXPECT_EQ(exit(handle), 1);
  EXPECT_EQ(config(0, u"NoSuchSection"), RDN_CONFIG_CANCELLED);
  RDNPageEntry* list = reinterpret_cast<RDNPageEntry*>(1);
  EXPECT_EQ(pages(nullptr, u"NoSuchSection", &list), 0);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
