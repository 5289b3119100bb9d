// What the manager and the adapter reach of the device: its descriptor
// block, control procedure, services and interface table.
#include "ioctldevice.h"

#include "plat/winconst.h"

namespace zanioctl {
namespace {

ZanIoctlInterface g_table;

ZanIoctlDeviceBlock* registerAdapter(void* context, std::uint32_t, std::uint32_t, std::uint32_t value1,
                                     std::uint32_t value2, std::uint32_t value3, std::uint32_t, std::uint32_t,
                                     const std::uint8_t* address, std::uint8_t mode) {
  return theDevice().registerAdapter(context, value1, value2, value3, address, mode);
}

bool indicatePacket(void*, ZanIoctlPacketHeader* packet, std::uint32_t length) {
  return theDevice().indicatePacket(packet, length);
}

void unregisterAdapter(ZanIoctlDeviceBlock* block) { theDevice().unregisterAdapter(block); }

void flushQueue(void*) { theDevice().flushQueue(); }

bool queryAdapterConfig(const std::uint8_t* address, std::uint32_t* id, std::uint32_t* value2,
                        std::uint32_t* value3, std::uint8_t* byte, std::uint32_t* length, std::uint8_t* data,
                        std::uint32_t* a, std::uint32_t* b, std::uint32_t* c, std::uint32_t* d) {
  return theDevice().queryAdapterConfig(address, id, value2, value3, byte, length, data, a, b, c, d);
}

bool isPresent() { return true; }

void scheduleRelease(void*) { theDevice().scheduleRelease(); }

std::uintptr_t getVersion() { return kVersion; }

std::uintptr_t getInterface() { return reinterpret_cast<std::uintptr_t>(&g_table); }

const plat::VxdService g_services[] = {getVersion, getInterface};

std::uint32_t control(std::uint32_t message, plat::DIOCParams* params) {
  switch (message) {
    case plat::SYS_DYNAMIC_DEVICE_INIT:
      return 0;
    case plat::SYS_DYNAMIC_DEVICE_EXIT:
      // Nothing of the device may run once its code is gone.
      plat::vmm::waitAppyTimeIdle();
      theDevice().exit();
      return 0;
    case plat::W32_DEVICEIOCONTROL:
      return params ? theDevice().dispatch(*params) : plat::ERROR_INVALID_PARAMETER;
    default:
      return 0;
  }
}

}  // namespace

IoctlDevice& theDevice() {
  static IoctlDevice device(g_table);
  return device;
}

// The table's device half is filled before anyone can ask for it.
namespace {
[[maybe_unused]] const bool g_tableFilled = [] {
  g_table.IoctlRegisterAdapter = registerAdapter;
  g_table.IoctlIndicatePacket = indicatePacket;
  g_table.IoctlUnregisterAdapter = unregisterAdapter;
  g_table.IoctlFlushQueue = flushQueue;
  g_table.IoctlQueryAdapterConfig = queryAdapterConfig;
  g_table.IoctlIsPresent = isPresent;
  g_table.IoctlScheduleRelease = scheduleRelease;
  return true;
}();
}  // namespace

}  // namespace zanioctl

// Descriptor block of the device, the only export.
extern "C" __attribute__((visibility("default"))) const plat::VxdDescriptorBlock ZANIOCTL_DDB = {
    plat::DDK_VERSION_400,
    zanioctl::kDeviceId,
    1,
    0,
    {'Z', 'A', 'N', 'I', 'O', 'C', 'T', 'L'},
    plat::UNDEFINED_INIT_ORDER,
    zanioctl::control,
    zanioctl::g_services,
    2,
    nullptr,
    nullptr,
};

// The file's description, for whoever looks at the file.
[[gnu::used]] static const char kDescription[] = "ZANdor IO Control Device";
