#pragma once
// The services a dynamically loaded virtual device gets from the virtual
// machine manager, and the block through which the manager finds the
// device. A device is a module that exports its descriptor block as
// "<NAME>_DDB"; the device path (plat/device.h) loads it and sends it the
// control messages below.
#include <cstddef>
#include <cstdint>

namespace plat {

// ---- Control messages (the value a device's control procedure receives) ----
constexpr std::uint32_t SYS_DYNAMIC_DEVICE_INIT = 0x1B;
constexpr std::uint32_t SYS_DYNAMIC_DEVICE_EXIT = 0x1C;
constexpr std::uint32_t W32_DEVICEIOCONTROL = 0x23;

// ---- Results a device gives beyond plat/winconst.h (ERROR_NOT_SUPPORTED,
// 50, is the IP helper's, in plat/iphlptypes.h) ----
constexpr std::uint32_t ERROR_INVALID_FUNCTION = 1;

// ---- Control codes the device path sends on its own ----
constexpr std::uint32_t DIOC_OPEN = 0;
constexpr std::uint32_t DIOC_CLOSEHANDLE = 0xFFFFFFFFu;

constexpr std::uint32_t DDK_VERSION_400 = 0x400;
constexpr std::uint32_t UNDEFINED_INIT_ORDER = 0x80000000u;

// Wait flags of the manager's blocking calls. Every combination blocks here;
// the bits only matter to a real scheduler.
constexpr std::uint32_t BLOCK_SVC_INTS = 0x01;
constexpr std::uint32_t BLOCK_ENABLE_INTS = 0x04;
constexpr std::uint32_t BLOCK_THREAD_IDLE = 0x10;

// One DeviceIoControl call as the device sees it. `device` is the caller's
// 32-bit handle: the device tells its openers apart by it.
struct DIOCParams {
  std::uint32_t ioControlCode;
  const void* inBuffer;
  std::uint32_t inSize;
  void* outBuffer;
  std::uint32_t outSize;
  std::uint32_t* bytesReturned;
  std::uint32_t device;
};

// The control procedure: the message and, for W32_DEVICEIOCONTROL, the call.
// For W32_DEVICEIOCONTROL the result is the call's (0 success, else a Win32
// error number); for every other message 0 means success (carry clear).
using VxdControlProc = std::uint32_t (*)(std::uint32_t message, DIOCParams* params);
// A service of a device's table; both kinds of service the system has take
// nothing and return a number or an address.
using VxdService = std::uintptr_t (*)();

struct VxdDescriptorBlock {
  std::uint32_t ddkVersion;
  std::uint32_t deviceId;
  std::uint8_t majorVersion;
  std::uint8_t minorVersion;
  char name[8];  // blank-padded, not terminated
  std::uint32_t initOrder;
  VxdControlProc controlProc;
  const VxdService* serviceTable;
  std::uint32_t serviceCount;
  const void* v86Api;
  const void* pmApi;
};

namespace vmm {

// A counting semaphore (Create_Semaphore): wait takes one count or blocks
// until a signal gives one.
struct Semaphore;
Semaphore* createSemaphore(std::int32_t count);
void destroySemaphore(Semaphore* s);
void waitSemaphore(Semaphore* s, std::uint32_t flags);
void signalSemaphore(Semaphore* s);
// For tests: the threads blocked in waitSemaphore now, and the waits begun
// since the semaphore was made.
std::size_t semaphoreBlocked(Semaphore* s);
std::uint64_t semaphoreWaitsBegun(Semaphore* s);

// A mutex its owning thread may enter again (_CreateMutex); each enter is
// balanced by one leave.
struct Mutex;
Mutex* createMutex();
void destroyMutex(Mutex* m);
void enterMutex(Mutex* m, std::uint32_t flags);
void leaveMutex(Mutex* m);

// Application-time calls (_SHELL_CallAtAppyTime): callbacks run one at a
// time, in order, on one worker thread of the process, never on the
// caller's. The worker starts with the first call and stops when the
// process ends.
using AppyTimeCallback = void (*)(std::uintptr_t refData);
void callAtAppyTime(AppyTimeCallback callback, std::uintptr_t refData, std::uint32_t flags);
// Waits until every callback queued so far has run; a device calls it
// before its code is unloaded.
void waitAppyTimeIdle();

// Calls the 16-bit library routine `proc` of `module` (_SHELL_CallDll) with
// argBytes bytes of arguments. The module is found as any other module (see
// plat/module.h) and must export `proc` as a Dll16Proc. Returns false when
// the module or the routine is missing; *result gets the routine's result.
using Dll16Proc = std::uint32_t (*)(const void* args, std::uint32_t argBytes);
bool shellCallDll(const char* module, const char* proc, std::uint32_t argBytes, const void* args,
                  std::uint32_t* result = nullptr);

}  // namespace vmm
}  // namespace plat
