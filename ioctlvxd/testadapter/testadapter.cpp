/*
 * Plays the adapter's side of the device's interface table for tests. The constructor fetches the
 * table through a device service call, installs four static entries that recover the adapter from
 * their context pointer, and builds a fixed pool of packets whose bytes live in storage_. indicate
 * takes a free packet, stamps it with the next serial and hands its header to the device. The
 * device later reads it through copyEntry and gives it back through returnEntry, which returns it
 * to the free list and wakes waitForFreePacket. All bookkeeping sits under lock_, and the
 * accessors copy it out under the same lock.
 */
#include "testadapter.h"

#include <chrono>
#include <cstring>
#include <type_traits>
#include <utility>

#include "plat/device.h"

namespace zanioctl::testing {

TestAdapter::TestAdapter(Options options) : options_(options) {
  // packetOf casts a header pointer back to its Packet, which only holds because the header is the
  // first member of a standard-layout struct.
  static_assert(std::is_standard_layout_v<Packet>, "the header starts the packet");
  std::uintptr_t table = 0;
  // When the call fails, table_ stays null and registerWithDevice returns null.
  if (plat::vxdCall("ZANIOCTL", ZANIOCTL_Get_Interface, &table)) table_ = reinterpret_cast<ZanIoctlInterface*>(table);
  if (table_) {
    table_->AdapterSendPacket = sendEntry;
    table_->AdapterCopyPacket = copyEntry;
    table_->AdapterReturnPacket = returnEntry;
    table_->AdapterConfigure = configureEntry;
  }
  for (std::size_t i = 0; i < options_.poolSize; ++i) {
    // Moving the inner vectors when storage_ grows keeps their heap buffers, so the data pointer
    // taken below stays valid.
    storage_.emplace_back(options_.packetCapacity);
    // Each Packet sits in its own allocation, so the raw pointers in free_ and in the device stay
    // valid while pool_ grows.
    pool_.push_back(std::make_unique<Packet>(Packet{{}, 0, 0, false, storage_.back().data()}));
    free_.push_back(pool_.back().get());
  }
}

TestAdapter::~TestAdapter() { unregister(); }

ZanIoctlDeviceBlock* TestAdapter::registerWithDevice() {
  if (!table_) return nullptr;
  // The adapter itself is the context the device passes back to the four entries; the zero
  // arguments fill slots the device's wrapper ignores.
  block_ = table_->IoctlRegisterAdapter(this, 0, 0, options_.value1, options_.value2, options_.value3, 0, 0,
                                        options_.address.data(), options_.mode);
  return block_;
}

void TestAdapter::unregister() {
  // Clearing block_ before the call makes a second unregister, such as the destructor's after an
  // explicit one, do nothing.
  if (table_ && block_) table_->IoctlUnregisterAdapter(std::exchange(block_, nullptr));
}

TestAdapter::Indication TestAdapter::indicate(std::span<const std::uint8_t> data, std::uint32_t* serial) {
  Packet* p = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    // An empty pool consumes no serial, so serials count only packets handed out.
    if (free_.empty()) return Indication::PoolEmpty;
    p = free_.back();
    free_.pop_back();
    p->serial = nextSerial_++;
    p->size = static_cast<std::uint32_t>(data.size());
    p->withDevice = true;
    // One slot per serial lets copies_, returns_ and refusals_ be indexed by serial directly: the
    // third indication gets serial 2 and slot 2.
    if (options_.record) {
      copies_.push_back(0);
      returns_.push_back(0);
      refusals_.push_back(0);
    }
    if (!data.empty()) std::memcpy(p->data, data.data(), data.size());
  }
  if (serial) *serial = p->serial;
  // lock_ is released before this call: the device takes its own mutex and may call copyEntry or
  // returnEntry, so holding lock_ here would invert the lock order.
  if (table_->IoctlIndicatePacket(nullptr, &p->header, p->size)) return Indication::Queued;
  std::lock_guard<std::mutex> g(lock_);
  if (options_.record) ++refusals_[p->serial];
  release(*p);
  return Indication::Refused;
}

// Callers hold lock_; the wake-up is skipped when no thread is waiting.
void TestAdapter::release(Packet& p) {
  p.withDevice = false;
  free_.push_back(&p);
  if (waitingForFree_) freed_.notify_all();
}

bool TestAdapter::waitForFreePacket(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> g(lock_);
  ++waitingForFree_;
  // The predicate absorbs spurious wake-ups; the result is false only if the pool is still empty
  // when the timeout ends.
  const bool ok = freed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return !free_.empty(); });
  --waitingForFree_;
  return ok;
}

void TestAdapter::sendEntry(void* context, const void* data, std::uint32_t length, std::uint32_t* out) {
  TestAdapter& a = self(context);
  const auto* b = static_cast<const std::uint8_t*>(data);
  std::lock_guard<std::mutex> g(a.lock_);
  // With recording off nothing is logged and *out is not written.
  if (!a.options_.record) return;
  a.calls_.push_back(Entry::Send);
  // A null data pointer records an empty entry, whatever the length.
  a.sent_.emplace_back(b, b + (b ? length : 0));
  if (out) *out = 0;
}

void TestAdapter::copyEntry(void* out, std::uint32_t outSize, ZanIoctlPacketHeader* packet,
                            std::uint32_t* bytesReturned, void* context) {
  TestAdapter& a = self(context);
  Packet& p = packetOf(packet);
  // The packet came to the device under the device's mutex, which the
  // device holds now: its fields need no lock of ours.
  if (!p.withDevice || a.options_.record) {
    std::lock_guard<std::mutex> g(a.lock_);
    if (a.options_.record) a.calls_.push_back(Entry::Copy);
    // A copy of a packet the device no longer holds counts as a misuse and leaves out and
    // *bytesReturned untouched.
    if (!p.withDevice) {
      ++a.misuses_;
      return;
    }
    if (a.options_.record) ++a.copies_[p.serial];
  }
  // The copy is cut to the caller's buffer: a 1500-byte packet into a 1000-byte buffer yields 1000
  // bytes and *bytesReturned of 1000.
  const std::uint32_t n = p.size < outSize ? p.size : outSize;
  if (n) std::memcpy(out, p.data, n);
  if (bytesReturned) *bytesReturned = n;
}

void TestAdapter::returnEntry(void* context, ZanIoctlPacketHeader* packet) {
  TestAdapter& a = self(context);
  Packet& p = packetOf(packet);
  std::lock_guard<std::mutex> g(a.lock_);
  // A second return is counted instead of pushing the same packet onto free_ twice.
  if (!p.withDevice) {
    ++a.misuses_;
    return;
  }
  if (a.options_.record) {
    a.calls_.push_back(Entry::Return);
    ++a.returns_[p.serial];
    a.returnOrder_.push_back(p.serial);
  }
  a.release(p);
}

void TestAdapter::configureEntry(void* context, std::uint32_t id, std::uint32_t value2, std::uint32_t value3,
                                 std::uint8_t byte, std::uint32_t length, const std::uint8_t* data,
                                 std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  TestAdapter& ad = self(context);
  std::lock_guard<std::mutex> g(ad.lock_);
  // Configuration calls are logged even with recording off.
  ad.calls_.push_back(Entry::Configure);
  ad.configurations_.push_back(
      {id, value2, value3, byte, std::vector<std::uint8_t>(data, data + (data ? length : 0)), a, b, c, d});
}

std::uint32_t TestAdapter::copies(std::uint32_t serial) const {
  std::lock_guard<std::mutex> g(lock_);
  // Serials never indicated, or indicated with recording off, report 0.
  return serial < copies_.size() ? copies_[serial] : 0;
}

std::uint32_t TestAdapter::returns(std::uint32_t serial) const {
  std::lock_guard<std::mutex> g(lock_);
  return serial < returns_.size() ? returns_[serial] : 0;
}

std::uint32_t TestAdapter::refusals(std::uint32_t serial) const {
  std::lock_guard<std::mutex> g(lock_);
  return serial < refusals_.size() ? refusals_[serial] : 0;
}

std::vector<std::uint32_t> TestAdapter::returnOrder() const {
  std::lock_guard<std::mutex> g(lock_);
  return returnOrder_;
}

std::uint32_t TestAdapter::indications() const {
  std::lock_guard<std::mutex> g(lock_);
  // Refused indications count too, since each took a serial.
  return nextSerial_;
}

std::size_t TestAdapter::freePackets() const {
  std::lock_guard<std::mutex> g(lock_);
  return free_.size();
}

std::uint32_t TestAdapter::misuses() const {
  std::lock_guard<std::mutex> g(lock_);
  return misuses_;
}

std::vector<TestAdapter::Entry> TestAdapter::calls() const {
  std::lock_guard<std::mutex> g(lock_);
  return calls_;
}

std::vector<std::vector<std::uint8_t>> TestAdapter::sent() const {
  std::lock_guard<std::mutex> g(lock_);
  return sent_;
}

std::vector<TestAdapter::Configuration> TestAdapter::configurations() const {
  std::lock_guard<std::mutex> g(lock_);
  return configurations_;
}

// Per-serial counts, misuses and the pool are kept, so serials still index their slots after a
// clear.
void TestAdapter::clearCalls() {
  std::lock_guard<std::mutex> g(lock_);
  calls_.clear();
  returnOrder_.clear();
  sent_.clear();
  configurations_.clear();
}

}  // namespace zanioctl::testing
