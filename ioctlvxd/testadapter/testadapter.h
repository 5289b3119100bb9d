#pragma once
// A virtual network adapter for the device's tests and benchmark. It finds
// the device's table through ZANIOCTL_Get_Interface, fills the adapter's
// four entries, owns a pool of packets and records every call the device
// makes to it.
//
// Lock order: the device's mutex, then this adapter's lock. The adapter
// never holds its lock while it calls into the device.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "zanioctl/zanioctl.h"

namespace zanioctl::testing {

class TestAdapter {
 public:
  struct Options {
    std::uint32_t value1 = 0x11111111, value2 = 0x22222222, value3 = 0x33333333;
    std::array<std::uint8_t, 6> address{0x02, 0x5A, 0x41, 0x4E, 0x00, 0x01};
    std::uint8_t mode = 1;
    std::size_t poolSize = 16;
    std::uint32_t packetCapacity = 1600;
    // Off for the benchmark: no call log and no per-packet counts, so that
    // the adapter costs what a real one would.
    bool record = true;
  };

  struct Configuration {
    std::uint32_t id, value2, value3;
    std::uint8_t byte;
    std::vector<std::uint8_t> data;
    std::uint32_t a, b, c, d;
    bool operator==(const Configuration&) const = default;
  };

  enum class Entry { Send, Copy, Return, Configure };

  // Null table when the device could not be loaded.
  explicit TestAdapter(Options options);
  TestAdapter() : TestAdapter(Options{}) {}
  ~TestAdapter();
  TestAdapter(const TestAdapter&) = delete;
  TestAdapter& operator=(const TestAdapter&) = delete;

  ZanIoctlInterface* table() const { return table_; }
  ZanIoctlDeviceBlock* block() const { return block_; }
  const Options& options() const { return options_; }

  ZanIoctlDeviceBlock* registerWithDevice();
  void unregister();
  // The device was unloaded under the adapter: its table is gone.
  void deviceGone() { table_ = nullptr, block_ = nullptr; }

  enum class Indication { Queued, Refused, PoolEmpty };
  // Takes a free packet, fills it with data (which must fit the packet's
  // capacity) and hands it to the device. A refused packet goes back to
  // the pool. *serial, when given, gets the packet's serial number: one
  // per indication, from 0.
  Indication indicate(std::span<const std::uint8_t> data, std::uint32_t* serial = nullptr);
  // Waits in real time until a packet is free; false after timeoutMs.
  bool waitForFreePacket(std::uint32_t timeoutMs);

  // What the device did with the packets, by serial number.
  std::uint32_t copies(std::uint32_t serial) const;
  std::uint32_t returns(std::uint32_t serial) const;
  std::uint32_t refusals(std::uint32_t serial) const;
  // Serial numbers in the order the device returned them.
  std::vector<std::uint32_t> returnOrder() const;
  std::uint32_t indications() const;
  std::size_t freePackets() const;
  // Calls of the device that do not fit the protocol: a packet returned
  // that the device does not hold, or copied after its return.
  std::uint32_t misuses() const;

  std::vector<Entry> calls() const;
  std::vector<std::vector<std::uint8_t>> sent() const;
  std::vector<Configuration> configurations() const;
  void clearCalls();

 private:
  struct Packet {
    ZanIoctlPacketHeader header;
    std::uint32_t serial;
    std::uint32_t size;
    bool withDevice;
    std::uint8_t* data;  // packetCapacity bytes in storage_
  };

  static TestAdapter& self(void* context) { return *static_cast<TestAdapter*>(context); }
  static Packet& packetOf(ZanIoctlPacketHeader* h) { return *reinterpret_cast<Packet*>(h); }
  static void sendEntry(void* context, const void* data, std::uint32_t length, std::uint32_t* out);
  static void copyEntry(void* out, std::uint32_t outSize, ZanIoctlPacketHeader* packet,
                        std::uint32_t* bytesReturned, void* context);
  static void returnEntry(void* context, ZanIoctlPacketHeader* packet);
  static void configureEntry(void* context, std::uint32_t id, std::uint32_t value2, std::uint32_t value3,
                             std::uint8_t byte, std::uint32_t length, const std::uint8_t* data, std::uint32_t a,
                             std::uint32_t b, std::uint32_t c, std::uint32_t d);
  void release(Packet& p);

  const Options options_;
  ZanIoctlInterface* table_ = nullptr;
  ZanIoctlDeviceBlock* block_ = nullptr;

  mutable std::mutex lock_;
  std::condition_variable freed_;
  std::uint32_t waitingForFree_ = 0;
  std::vector<std::unique_ptr<Packet>> pool_;
  std::vector<std::vector<std::uint8_t>> storage_;
  std::vector<Packet*> free_;
  std::uint32_t nextSerial_ = 0;
  std::vector<std::uint32_t> copies_, returns_, refusals_;
  std::vector<std::uint32_t> returnOrder_;
  std::uint32_t misuses_ = 0;
  std::vector<Entry> calls_;
  std::vector<std::vector<std::uint8_t>> sent_;
  std::vector<Configuration> configurations_;
};

}  // namespace zanioctl::testing
