#pragma once
// ZANIOCTL joins the virtual network adapter driver to the one program that
// owns the client's traffic. Received packets are queued here because the
// program reads at its own pace; sent packets need no queue, so they go to
// the adapter at once. Only the attached program may configure the adapter.
//
// Neither side links the other: the adapter asks the device for the table
// below (service 1, ZANIOCTL_Get_Interface), fills in its own four entries
// and registers, and the program reaches the device by opening
// "\\.\ZANIOCTL" and sending it the codes below.
//
// Threads and locks: every entry and every DeviceIoControl call runs under
// the device's one mutex, and the device calls the adapter's entries while
// it holds that mutex. An adapter therefore never holds a lock of its own
// that its entries take while it calls into the device. A reader blocked in
// IOCTL_ZAN_WAIT_PACKET or IOCTL_ZAN_READ_PACKET_WAIT has left the mutex.
//
// Addresses are 64 bits here. The program never sees one: where it names
// the device block (attach's answer, the wait's input) it uses a 32-bit
// cookie that the device picks when it starts.
#include <cstdint>

#include "plat/vxd.h"

namespace zanioctl {

constexpr std::uint32_t kDeviceId = 0x3894;
constexpr std::uint32_t kVersion = 0x0100;
constexpr std::uint32_t kConfigDataSize = 256;

// DeviceIoControl codes.
constexpr std::uint32_t IOCTL_ZAN_ATTACH = 0x80000004u;
constexpr std::uint32_t IOCTL_ZAN_DETACH = 0x80000008u;
constexpr std::uint32_t IOCTL_ZAN_WAIT_PACKET = 0x8000000Cu;
constexpr std::uint32_t IOCTL_ZAN_RELEASE_WAIT = 0x80000010u;
constexpr std::uint32_t IOCTL_ZAN_UNUSED = 0x80000014u;
constexpr std::uint32_t IOCTL_ZAN_READ_PACKET = 0x80000018u;
constexpr std::uint32_t IOCTL_ZAN_READ_PACKET_WAIT = 0x8000001Cu;
constexpr std::uint32_t IOCTL_ZAN_SEND_PACKET = 0x80000020u;
constexpr std::uint32_t IOCTL_ZAN_CONFIGURE = 0x80000024u;
constexpr std::uint32_t IOCTL_ZAN_PACKET_LENGTH = 0x80000028u;

// Buffer sizes of the codes, in bytes.
constexpr std::uint32_t kAttachSize = 24;      // input and output
constexpr std::uint32_t kWaitSize = 8;         // input and output: {1, cookie}
constexpr std::uint32_t kConfigureSize = 296;  // input
constexpr std::uint32_t kLengthSize = 4;       // input and output

// IOCTL_ZAN_CONFIGURE's input, little-endian offsets.
constexpr std::uint32_t kConfigId = 4, kConfigValue2 = 8, kConfigValue3 = 12, kConfigByte = 16,
                        kConfigLength = 20, kConfigData = 24, kConfigA = 280, kConfigB = 284,
                        kConfigC = 288, kConfigD = 292;

// IOCTL_ZAN_ATTACH's output: the bytes after the mode (9 to 11) and after
// the address (22, 23) are not written.
constexpr std::uint32_t kAttachId = 0, kAttachCookie = 4, kAttachMode = 8, kAttachValue1 = 12,
                        kAttachAddress = 16;

// The start of every packet the adapter hands over. The packet belongs to
// the adapter; the device uses only the link and the length, which it
// writes when it queues the packet. What follows the header is the
// adapter's business.
struct ZanIoctlPacketHeader {
  std::uint8_t reserved[32];
  ZanIoctlPacketHeader* next;
  std::uint32_t length;
};

// The device's state. The adapter is handed its address, so it is one
// static block; a fresh start zeroes it.
struct ZanIoctlDeviceBlock {
  void* adapterContext;
  ZanIoctlPacketHeader* queueHead;
  ZanIoctlPacketHeader* queueTail;
  std::uint8_t mode;  // 1 allows configuration
  std::uint32_t value1, value2, value3;
  plat::vmm::Semaphore* semaphore;
  plat::vmm::Mutex* mutex;
  std::uint32_t owner;  // the attached program's device handle; 0 when none
  std::uint8_t address[6];
  std::uint32_t configuredId;  // 0: not configured
  std::uint32_t configValue2, configValue3;
  std::uint8_t configByte;
  std::uint32_t configLength;
  std::uint8_t configData[kConfigDataSize];
  std::uint32_t configA, configB, configC, configD;
  std::uint8_t unregistered;
};

// The adapter's entries.
using AdapterSendPacketFn = void (*)(void* context, const void* data, std::uint32_t length,
                                     std::uint32_t* out);
// Copies the packet into out (outSize bytes, never less than the packet's
// queued length) and writes the count copied to *bytesReturned.
using AdapterCopyPacketFn = void (*)(void* out, std::uint32_t outSize, ZanIoctlPacketHeader* packet,
                                     std::uint32_t* bytesReturned, void* context);
using AdapterReturnPacketFn = void (*)(void* context, ZanIoctlPacketHeader* packet);
using AdapterConfigureFn = void (*)(void* context, std::uint32_t id, std::uint32_t value2,
                                    std::uint32_t value3, std::uint8_t byte, std::uint32_t length,
                                    const std::uint8_t* data, std::uint32_t a, std::uint32_t b,
                                    std::uint32_t c, std::uint32_t d);
// The device's entries.
using IoctlRegisterAdapterFn = ZanIoctlDeviceBlock* (*)(void* context, std::uint32_t, std::uint32_t,
                                                        std::uint32_t value1, std::uint32_t value2,
                                                        std::uint32_t value3, std::uint32_t, std::uint32_t,
                                                        const std::uint8_t* address, std::uint8_t mode);
using IoctlIndicatePacketFn = bool (*)(void*, ZanIoctlPacketHeader* packet, std::uint32_t length);
using IoctlUnregisterAdapterFn = void (*)(ZanIoctlDeviceBlock* block);
using IoctlFlushQueueFn = void (*)(void*);
// data must hold kConfigDataSize bytes; at most the stored length is copied.
using IoctlQueryAdapterConfigFn = bool (*)(const std::uint8_t* address, std::uint32_t* id,
                                           std::uint32_t* value2, std::uint32_t* value3,
                                           std::uint8_t* byte, std::uint32_t* length, std::uint8_t* data,
                                           std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                                           std::uint32_t* d);
using IoctlIsPresentFn = bool (*)();
using IoctlScheduleReleaseFn = void (*)(void*);

// Entries in the order the adapter expects them.
//
// IoctlUnregisterAdapter hands every queued packet back; from then on the
// device calls none of the adapter's entries, as the adapter may be gone.
// IoctlFlushQueue forgets the queue without handing the packets back: the
// adapter calls it when it has taken them back itself.
struct ZanIoctlInterface {
  AdapterSendPacketFn AdapterSendPacket;
  AdapterCopyPacketFn AdapterCopyPacket;
  AdapterReturnPacketFn AdapterReturnPacket;
  AdapterConfigureFn AdapterConfigure;
  IoctlRegisterAdapterFn IoctlRegisterAdapter;
  IoctlIndicatePacketFn IoctlIndicatePacket;
  IoctlUnregisterAdapterFn IoctlUnregisterAdapter;
  IoctlFlushQueueFn IoctlFlushQueue;
  IoctlQueryAdapterConfigFn IoctlQueryAdapterConfig;
  IoctlIsPresentFn IoctlIsPresent;
  IoctlScheduleReleaseFn IoctlScheduleRelease;
};

// Service numbers of the device's table.
constexpr std::uint32_t ZANIOCTL_Get_Version = 0;
constexpr std::uint32_t ZANIOCTL_Get_Interface = 1;

}  // namespace zanioctl
