#include "plat/serialhandle.h"

#include <map>
#include <mutex>

namespace plat {
namespace {

struct Parked {
  std::mutex lock;
  SerialHandle last = kNoSerialHandle;  // guarded by lock
  std::map<SerialHandle, std::unique_ptr<SerialDevice>> devices;  // guarded by lock
};

// Lives until the process ends; devices never taken are closed then.
Parked& parked() {
  static Parked p;
  return p;
}

}  // namespace

SerialHandle parkSerialDevice(std::unique_ptr<SerialDevice> device) {
  if (!device) return kNoSerialHandle;
  Parked& p = parked();
  std::lock_guard<std::mutex> g(p.lock);
  // Counting on from the last one; after a wrap, past handles still parked.
  SerialHandle h = p.last;
  do {
    ++h;
  } while (h == kNoSerialHandle || h == kInvalidSerialHandle || p.devices.count(h) != 0);
  p.last = h;
  p.devices.emplace(h, std::move(device));
  return h;
}

std::unique_ptr<SerialDevice> takeSerialDevice(SerialHandle handle) {
  Parked& p = parked();
  std::lock_guard<std::mutex> g(p.lock);
  auto it = p.devices.find(handle);
  if (it == p.devices.end()) return nullptr;
  std::unique_ptr<SerialDevice> device = std::move(it->second);
  p.devices.erase(it);
  return device;
}

std::size_t parkedSerialDevices() {
  Parked& p = parked();
  std::lock_guard<std::mutex> g(p.lock);
  return p.devices.size();
}

}  // namespace plat
