#pragma once
// The device's logic: one instance per loaded device. See zanioctl.h for
// the threads and the lock order.
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

#include "zanioctl/zanioctl.h"

namespace zanioctl {

class IoctlDevice {
 public:
  explicit IoctlDevice(ZanIoctlInterface& table) : table_(table) {}

  // Whichever side arrives first starts the device, so it starts lazily;
  // callers that race it wait until it is ready.
  void initialise();
  // The device is being unloaded: its application-time calls have run and
  // nothing is inside it.
  void exit();

  std::uint32_t dispatch(const plat::DIOCParams& p);

  ZanIoctlDeviceBlock* registerAdapter(void* context, std::uint32_t value1, std::uint32_t value2,
                                       std::uint32_t value3, const std::uint8_t* address, std::uint8_t mode);
  bool indicatePacket(ZanIoctlPacketHeader* packet, std::uint32_t length);
  void unregisterAdapter(ZanIoctlDeviceBlock* block);
  void flushQueue();
  bool queryAdapterConfig(const std::uint8_t* address, std::uint32_t* id, std::uint32_t* value2,
                          std::uint32_t* value3, std::uint8_t* byte, std::uint32_t* length, std::uint8_t* data,
                          std::uint32_t* a, std::uint32_t* b, std::uint32_t* c, std::uint32_t* d);
  void scheduleRelease();
  // The application-time half of scheduleRelease.
  void release();

 private:
  class Hold;

  bool attached(std::uint32_t caller) const { return registered_ && block_.owner != 0 && block_.owner == caller; }
  std::uint32_t attach(const plat::DIOCParams& p);
  std::uint32_t detachBy(std::uint32_t caller);
  std::uint32_t waitPacket(const plat::DIOCParams& p);
  std::uint32_t releaseWait(const plat::DIOCParams& p);
  std::uint32_t readPacket(const plat::DIOCParams& p, bool wait);
  std::uint32_t sendPacket(const plat::DIOCParams& p);
  std::uint32_t configure(const plat::DIOCParams& p);
  std::uint32_t packetLength(const plat::DIOCParams& p);

  void detach();
  void returnQueue();
  ZanIoctlPacketHeader* takeHead();
  // Leaves the mutex, waits for one signal and enters again. False when a
  // detach or an unregistration came meanwhile.
  bool waitOnce();
  void wakeOne();
  void wakeAll();

  ZanIoctlInterface& table_;
  std::mutex initLock_;
  // Written under initLock_; read without it on the way in.
  std::atomic<bool> initialised_{false};
  // Below: under the block's mutex.
  ZanIoctlDeviceBlock block_{};
  bool registered_ = false;
  std::uint32_t cookie_ = 0;
  // The readers of one attachment wait on one semaphore. A detach wakes
  // them and gives the block a new semaphore, so a reader that comes after
  // it can never take a wake-up meant for one of them; the old semaphore
  // goes with the last of its readers.
  struct WaitRoom {
    plat::vmm::Semaphore* semaphore;
    std::uint32_t inside = 0;   // readers between their wait and their way out
    std::uint32_t waiting = 0;  // of those, the ones not yet signalled
  };
  std::list<WaitRoom> rooms_;  // the last is the current one
  // Grows with every detach and unregistration; a waiter that sees it moved
  // has lost its reason to wait.
  std::uint64_t generation_ = 0;
};

// The one device of the loaded library.
IoctlDevice& theDevice();

}  // namespace zanioctl
