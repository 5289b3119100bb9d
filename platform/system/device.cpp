#include "plat/device.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/types.h"
#include "plat/winconst.h"

namespace plat {
namespace {

thread_local std::uint32_t t_lastError = ERROR_SUCCESS;

bool fail(std::uint32_t error) {
  t_lastError = error;
  return false;
}

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// One loaded device. Calls into it are counted so that unloading waits for
// the ones still inside its code.
struct Device {
  std::string name;
  Module module;
  const VxdDescriptorBlock* ddb = nullptr;
  std::size_t calls = 0;      // under the registry's lock
  bool unloading = false;     // no new calls once set
};

// Every loaded device and open handle. The lock guards these maps and the
// call counts; it is never held while a device runs.
class Registry {
 public:
  std::shared_ptr<Device> load(const std::string& name, std::uint32_t* error) {
    std::unique_lock<std::mutex> g(m_);
    // Loading runs the device's start outside the lock, one loader at a
    // time; a device on its way out is let go before it is loaded anew.
    loading_.wait(g, [this, &name] {
      auto it = devices_.find(name);
      return it != devices_.end() ? !it->second->unloading : !busyLoading_;
    });
    if (auto it = devices_.find(name); it != devices_.end()) return it->second;
    busyLoading_ = true;
    g.unlock();
    auto dev = std::make_shared<Device>();
    dev->name = name;
    std::uint32_t why = ERROR_SUCCESS;
    dev->module = Module(name + ".vxd", &why);
    if (dev->module) dev->ddb = dev->module.symbol<const VxdDescriptorBlock*>((name + "_DDB").c_str());
    bool ok = dev->ddb && dev->ddb->controlProc;
    if (!ok) why = ERROR_FILE_NOT_FOUND;
    if (ok && dev->ddb->controlProc(SYS_DYNAMIC_DEVICE_INIT, nullptr) != 0) {
      ok = false;
      why = ERROR_GEN_FAILURE;
    }
    g.lock();
    busyLoading_ = false;
    loading_.notify_all();
    if (!ok) {
      *error = why;
      return nullptr;
    }
    devices_[name] = dev;
    return dev;
  }

  // Counts a call into a device; false when it is unloading.
  bool enter(Device& dev) {
    std::lock_guard<std::mutex> g(m_);
    if (dev.unloading) return false;
    ++dev.calls;
    return true;
  }
  void leave(Device& dev) {
    std::lock_guard<std::mutex> g(m_);
    if (--dev.calls == 0) idle_.notify_all();
  }

  std::uint32_t addHandle(std::shared_ptr<Device> dev) {
    std::lock_guard<std::mutex> g(m_);
    if (nextHandle_ == INVALID_DEVICE_HANDLE) return 0;  // all 2^32 - 2 handles were given out
    const std::uint32_t h = nextHandle_++;
    handles_[h] = std::move(dev);
    return h;
  }

  // The device behind a handle, counted as a call; null when not open.
  std::shared_ptr<Device> enterHandle(std::uint32_t h) {
    std::lock_guard<std::mutex> g(m_);
    auto it = handles_.find(h);
    if (it == handles_.end() || it->second->unloading) return nullptr;
    ++it->second->calls;
    return it->second;
  }

  // Takes a handle out, counted as a call; null when not open.
  std::shared_ptr<Device> takeHandle(std::uint32_t h) {
    std::lock_guard<std::mutex> g(m_);
    auto it = handles_.find(h);
    if (it == handles_.end()) return nullptr;
    auto dev = std::move(it->second);
    handles_.erase(it);
    ++dev->calls;
    return dev;
  }

  // Marks a device as unloading and takes its handles out.
  std::shared_ptr<Device> beginUnload(const std::string& name, std::vector<std::uint32_t>* handles) {
    std::lock_guard<std::mutex> g(m_);
    auto it = devices_.find(name);
    if (it == devices_.end() || it->second->unloading) return nullptr;
    auto dev = it->second;
    for (auto h = handles_.begin(); h != handles_.end();) {
      if (h->second == dev) {
        handles->push_back(h->first);
        h = handles_.erase(h);
      } else {
        ++h;
      }
    }
    // The closes below are calls of their own.
    dev->calls += handles->size();
    dev->unloading = true;
    return dev;
  }

  void waitIdle(Device& dev) {
    std::unique_lock<std::mutex> g(m_);
    idle_.wait(g, [&dev] { return dev.calls == 0; });
  }

  void forget(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    devices_.erase(name);
    loading_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable idle_;
  std::condition_variable loading_;
  bool busyLoading_ = false;
  std::map<std::string, std::shared_ptr<Device>> devices_;
  std::map<std::uint32_t, std::shared_ptr<Device>> handles_;
  std::uint32_t nextHandle_ = 1;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::uint32_t control(Device& dev, std::uint32_t handle, std::uint32_t code, const void* in,
                      std::uint32_t inSize, void* out, std::uint32_t outSize, std::uint32_t* bytesReturned) {
  DIOCParams p{code, in, inSize, out, outSize, bytesReturned, handle};
  return dev.ddb->controlProc(W32_DEVICEIOCONTROL, &p);
}

// "\\.\NAME" or "\\.\NAME.VXD" gives NAME in upper case; anything else
// nothing.
std::string deviceName(std::string_view path) {
  constexpr std::string_view prefix = "\\\\.\\";
  if (path.substr(0, prefix.size()) != prefix) return {};
  std::string_view name = path.substr(prefix.size());
  if (name.size() > 4 && equalsNoCase(name.substr(name.size() - 4), ".vxd")) name.remove_suffix(4);
  if (name.empty() || name.size() > 8) return {};
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return {};
  return upperAscii(name);
}

}  // namespace

std::uint32_t openDevice(std::string_view path) {
  const std::string name = deviceName(path);
  if (name.empty()) {
    fail(ERROR_FILE_NOT_FOUND);
    return INVALID_DEVICE_HANDLE;
  }
  std::uint32_t error = ERROR_SUCCESS;
  auto dev = registry().load(name, &error);
  if (!dev) {
    fail(error);
    return INVALID_DEVICE_HANDLE;
  }
  if (!registry().enter(*dev)) {
    fail(ERROR_FILE_NOT_FOUND);
    return INVALID_DEVICE_HANDLE;
  }
  const std::uint32_t h = registry().addHandle(dev);
  if (h == 0) {
    registry().leave(*dev);
    fail(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_DEVICE_HANDLE;
  }
  std::uint32_t ignored = 0;
  const std::uint32_t r = control(*dev, h, DIOC_OPEN, nullptr, 0, nullptr, 0, &ignored);
  registry().leave(*dev);
  if (r != ERROR_SUCCESS) {
    // The device refused the opener: the handle goes without a close, as
    // it never opened.
    if (auto d = registry().takeHandle(h)) registry().leave(*d);
    fail(r);
    return INVALID_DEVICE_HANDLE;
  }
  return h;
}

bool deviceIoControl(std::uint32_t handle, std::uint32_t code, const void* in, std::uint32_t inSize,
                     void* out, std::uint32_t outSize, std::uint32_t* bytesReturned) {
  auto dev = registry().enterHandle(handle);
  if (!dev) {
    if (bytesReturned) *bytesReturned = 0;
    return fail(ERROR_INVALID_HANDLE);
  }
  std::uint32_t written = 0;
  const std::uint32_t r = control(*dev, handle, code, in, inSize, out, outSize, &written);
  registry().leave(*dev);
  if (bytesReturned) *bytesReturned = written;
  if (r != ERROR_SUCCESS) return fail(r);
  return true;
}

bool closeDevice(std::uint32_t handle) {
  auto dev = registry().takeHandle(handle);
  if (!dev) return fail(ERROR_INVALID_HANDLE);
  std::uint32_t ignored = 0;
  (void)control(*dev, handle, DIOC_CLOSEHANDLE, nullptr, 0, nullptr, 0, &ignored);
  registry().leave(*dev);
  return true;
}

std::uint32_t lastDeviceError() { return t_lastError; }

bool vxdCall(std::string_view device, std::uint32_t index, std::uintptr_t* result) {
  std::uint32_t error = ERROR_SUCCESS;
  auto dev = registry().load(upperAscii(device), &error);
  if (!dev || index >= dev->ddb->serviceCount || !dev->ddb->serviceTable ||
      !dev->ddb->serviceTable[index])
    return false;
  *result = dev->ddb->serviceTable[index]();
  return true;
}

bool unloadDevice(std::string_view device) {
  std::vector<std::uint32_t> handles;
  auto dev = registry().beginUnload(upperAscii(device), &handles);
  if (!dev) return false;
  for (std::uint32_t h : handles) {
    std::uint32_t ignored = 0;
    (void)control(*dev, h, DIOC_CLOSEHANDLE, nullptr, 0, nullptr, 0, &ignored);
    registry().leave(*dev);
  }
  registry().waitIdle(*dev);
  (void)dev->ddb->controlProc(SYS_DYNAMIC_DEVICE_EXIT, nullptr);
  vmm::waitAppyTimeIdle();
  dev->ddb = nullptr;
  dev->module.reset();
  registry().forget(dev->name);
  return true;
}

}  // namespace plat
