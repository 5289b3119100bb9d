/*
 * Implements the ZANIOCTL device as one static block that links a registered adapter with one
 * attached program, guarded by a vmm mutex that Hold takes for the whole of each entry. dispatch
 * routes the program's DeviceIoControl codes, while registerAdapter, indicatePacket,
 * unregisterAdapter, flushQueue and queryAdapterConfig are the adapter's side. Received packets
 * form a singly linked queue through their own headers: indicatePacket appends and wakes one
 * reader, and readPacket takes the head, has the adapter copy it out and hands it back. Blocked
 * readers wait in rooms, each with its own semaphore. wakeAll bumps a generation so that woken
 * readers know they were released rather than served. Each entry that touches the block calls
 * initialise first, which builds the block once.
 */
#include "ioctldevice.h"

#include <cstring>

#include "plat/entropy.h"
#include "plat/iphlptypes.h"  // ERROR_NOT_SUPPORTED
#include "plat/winconst.h"

namespace zanioctl {
namespace {

// Every wait of the device blocks; a real scheduler would also look at
// which interrupts it may serve meanwhile.
constexpr std::uint32_t kBlock = plat::BLOCK_SVC_INTS | plat::BLOCK_ENABLE_INTS | plat::BLOCK_THREAD_IDLE;

// Reads four bytes as little-endian: bytes 04 03 02 01 at the offset give 0x01020304, whatever the
// host's byte order.
std::uint32_t get32(const void* buf, std::uint32_t at) {
  const auto* b = static_cast<const std::uint8_t*>(buf) + at;
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// Writes the inverse of get32, lowest byte first, so a value written here reads back unchanged
// through get32.
void put32(void* buf, std::uint32_t at, std::uint32_t v) {
  auto* b = static_cast<std::uint8_t*>(buf) + at;
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The caller may pass no count pointer, and then nothing is written.
void setReturned(const plat::DIOCParams& p, std::uint32_t n) {
  if (p.bytesReturned) *p.bytesReturned = n;
}

}  // namespace

// The device's mutex, held for the whole of an entry.
class IoctlDevice::Hold {
 public:
  // Enters with kBlock, so a thread that finds the mutex taken blocks until the holder leaves.
  explicit Hold(IoctlDevice& d) : m_(d.block_.mutex) { plat::vmm::enterMutex(m_, kBlock); }
  ~Hold() { plat::vmm::leaveMutex(m_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  plat::vmm::Mutex* m_;
};

// Checked twice: the acquire load pairs with the release store at the end, so a thread that sees
// true also sees the built block and mutex, and initLock_ lets only one thread build them.
void IoctlDevice::initialise() {
  if (initialised_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> g(initLock_);
  if (initialised_.load(std::memory_order_relaxed)) return;
  // Zeroes owner, queue, mode and configuration, so a fresh start knows no adapter and no program.
  block_ = ZanIoctlDeviceBlock{};
  registered_ = false;
  // Any value but 0 will do; a random one keeps a program from naming the
  // block without having attached.
  do {
    // When the entropy source fails, the fixed value is kDeviceId << 16 | 1 = 0x38940001. The loop
    // repeats only if the random value is 0, which attach's answer and the wait check would treat
    // like an unset cookie.
    if (!plat::osRandom(&cookie_, sizeof cookie_)) cookie_ = kDeviceId << 16 | 1;
  } while (cookie_ == 0);
  rooms_.clear();
  // The first room; block_.semaphore always names the semaphore of the newest room.
  block_.semaphore = rooms_.emplace_back(WaitRoom{plat::vmm::createSemaphore(0)}).semaphore;
  block_.mutex = plat::vmm::createMutex();
  initialised_.store(true, std::memory_order_release);
}

// Takes initLock_ so it cannot interleave with initialise. The next entry after it builds a new
// block with a new cookie, so a cookie handed out before the exit no longer matches.
void IoctlDevice::exit() {
  std::lock_guard<std::mutex> g(initLock_);
  if (!initialised_) return;
  // Nobody is inside any more, so no room has a reader left.
  for (WaitRoom& room : rooms_) plat::vmm::destroySemaphore(room.semaphore);
  rooms_.clear();
  plat::vmm::destroyMutex(block_.mutex);
  block_ = ZanIoctlDeviceBlock{};
  registered_ = false;
  initialised_.store(false, std::memory_order_release);
}

// Each code runs whole under the device mutex, except while a reader sits inside waitOnce.
std::uint32_t IoctlDevice::dispatch(const plat::DIOCParams& p) {
  initialise();
  Hold hold(*this);
  switch (p.ioControlCode) {
    case plat::DIOC_OPEN:
      return plat::ERROR_SUCCESS;
    // Closing a handle ends its attachment only when that handle is the owner; any other handle's
    // close changes nothing.
    case plat::DIOC_CLOSEHANDLE:
      // The close's answer is never seen by anyone.
      (void)detachBy(p.device);
      return plat::ERROR_INVALID_FUNCTION;
    case IOCTL_ZAN_ATTACH:
      return attach(p);
    case IOCTL_ZAN_DETACH:
      return detachBy(p.device);
    case IOCTL_ZAN_WAIT_PACKET:
      return waitPacket(p);
    case IOCTL_ZAN_RELEASE_WAIT:
      return releaseWait(p);
    case IOCTL_ZAN_READ_PACKET:
      return readPacket(p, false);
    case IOCTL_ZAN_READ_PACKET_WAIT:
      return readPacket(p, true);
    case IOCTL_ZAN_SEND_PACKET:
      return sendPacket(p);
    case IOCTL_ZAN_CONFIGURE:
      return configure(p);
    case IOCTL_ZAN_PACKET_LENGTH:
      return packetLength(p);
    // Unknown codes are refused before any owner check.
    default:  // IOCTL_ZAN_UNUSED among them
      return plat::ERROR_NOT_SUPPORTED;
  }
}

// Attaching needs a registered adapter and 24-byte input and output buffers, or the call fails
// with ERROR_INVALID_PARAMETER.
std::uint32_t IoctlDevice::attach(const plat::DIOCParams& p) {
  if (!registered_ || p.inSize < kAttachSize || p.outSize < kAttachSize || !p.inBuffer || !p.outBuffer)
    return plat::ERROR_INVALID_PARAMETER;
  // Input id 0 attaches to whatever is configured. With configuredId 5, wanted 0 or 5 attaches and
  // wanted 6 fails.
  const std::uint32_t wanted = get32(p.inBuffer, 0);
  // Only one owner at a time: a second attach fails until the first detaches or closes.
  if (block_.owner != 0 || (wanted != 0 && wanted != block_.configuredId)) return plat::ERROR_INVALID_FUNCTION;
  // The owner is kept as the caller's device handle, which attached() and detachBy compare against
  // later.
  block_.owner = p.device;
  auto* out = static_cast<std::uint8_t*>(p.outBuffer);
  put32(out, kAttachId, block_.configuredId);
  put32(out, kAttachCookie, cookie_);
  out[kAttachMode] = block_.mode;
  put32(out, kAttachValue1, block_.value1);
  std::memcpy(out + kAttachAddress, block_.address, sizeof block_.address);
  setReturned(p, kAttachSize);
  return plat::ERROR_SUCCESS;
}

// The owner may always let go, registered or not, so that an owner left
// over from an adapter that went never blocks the next attach.
std::uint32_t IoctlDevice::detachBy(std::uint32_t caller) {
  // An owner of 0 means none, so a caller whose handle is 0 cannot detach what was never attached.
  if (block_.owner == 0 || block_.owner != caller) return plat::ERROR_INVALID_FUNCTION;
  detach();
  return plat::ERROR_SUCCESS;
}

// Drops the owner first; queued packets go back to the adapter only while it is registered, and an
// adapter in mode 1 is sent an all-zero configuration.
void IoctlDevice::detach() {
  block_.owner = 0;
  if (registered_) {
    returnQueue();
    if (block_.mode == 1) table_.AdapterConfigure(block_.adapterContext, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0);
  }
  // Wakes every blocked reader; the changed generation and the missing owner make each of them
  // return with ERROR_INVALID_PARAMETER.
  wakeAll();
}

// Hands each queued packet back, head first, until the queue is empty.
void IoctlDevice::returnQueue() {
  while (ZanIoctlPacketHeader* packet = takeHead()) table_.AdapterReturnPacket(block_.adapterContext, packet);
}

// Clears the tail with the last packet, so the next indicatePacket starts a new list. It also
// clears the packet's link, so no queue pointer stays inside a packet the adapter has taken back.
ZanIoctlPacketHeader* IoctlDevice::takeHead() {
  ZanIoctlPacketHeader* packet = block_.queueHead;
  if (!packet) return nullptr;
  block_.queueHead = packet->next;
  if (!block_.queueHead) block_.queueTail = nullptr;
  packet->next = nullptr;
  return packet;
}

// Called with the mutex held. It leaves the mutex for the wait, so other entries and
// indicatePacket can run, and takes it again before touching any state. inside counts readers in a
// room; waiting counts those not yet signalled.
bool IoctlDevice::waitOnce() {
  const std::uint64_t generation = generation_;
  auto room = std::prev(rooms_.end());
  ++room->inside;
  ++room->waiting;
  plat::vmm::leaveMutex(block_.mutex);
  plat::vmm::waitSemaphore(room->semaphore, kBlock);
  plat::vmm::enterMutex(block_.mutex, kBlock);
  // The last reader out of an older room frees that room's semaphore; the newest room always
  // stays, as later waiters use it.
  if (--room->inside == 0 && room != std::prev(rooms_.end())) {
    plat::vmm::destroySemaphore(room->semaphore);
    rooms_.erase(room);
  }
  // False means wakeAll ran during the wait, so the reader was released rather than given a
  // packet.
  return generation_ == generation;
}

// Signals only when a reader waits in the newest room, so a signal never piles up for a reader
// that comes later. A packet queued with no reader waiting wakes nobody.
void IoctlDevice::wakeOne() {
  WaitRoom& room = rooms_.back();
  if (room.waiting == 0) return;
  --room.waiting;
  plat::vmm::signalSemaphore(room.semaphore);
}

// Every waiting reader is signalled once. A reader that was signalled but has not yet re-entered
// the mutex stays counted in inside.
void IoctlDevice::wakeAll() {
  ++generation_;
  while (rooms_.back().waiting > 0) wakeOne();
  // Readers still on their way out keep their semaphore to themselves.
  if (rooms_.back().inside > 0)
    block_.semaphore = rooms_.emplace_back(WaitRoom{plat::vmm::createSemaphore(0)}).semaphore;
}

// The input must be {1, cookie}: a program that never attached cannot know the random cookie.
std::uint32_t IoctlDevice::waitPacket(const plat::DIOCParams& p) {
  if (!attached(p.device)) return plat::ERROR_INVALID_FUNCTION;
  if (p.inSize < kWaitSize || p.outSize < kWaitSize || !p.inBuffer || !p.outBuffer ||
      get32(p.inBuffer, 0) != 1 || get32(p.inBuffer, 4) != cookie_)
    return plat::ERROR_INVALID_PARAMETER;
  // A packet already queued answers at once: its signal may have gone to
  // no one, and waiting for the next would leave it lying.
  while (!block_.queueHead) {
    // A wake that leaves the queue empty, as releaseWait's can, sends the reader back to wait;
    // only wakeAll or a lost attachment end the wait without a packet.
    if (!waitOnce() || !attached(p.device)) return plat::ERROR_INVALID_PARAMETER;
  }
  // The answer echoes {1, cookie}; no packet is taken, so a read must follow.
  put32(p.outBuffer, 0, 1);
  put32(p.outBuffer, 4, cookie_);
  setReturned(p, kWaitSize);
  return plat::ERROR_SUCCESS;
}

// Wakes one reader in the newest room without a generation change; the call fails when nobody
// waits there.
std::uint32_t IoctlDevice::releaseWait(const plat::DIOCParams& p) {
  if (!attached(p.device)) return plat::ERROR_INVALID_FUNCTION;
  if (rooms_.back().waiting == 0) return plat::ERROR_INVALID_PARAMETER;
  wakeOne();
  return plat::ERROR_SUCCESS;
}

// With wait set, the reader blocks at most once. A reader woken by releaseWait with nothing queued
// falls through to the empty check and gets ERROR_INVALID_FUNCTION.
std::uint32_t IoctlDevice::readPacket(const plat::DIOCParams& p, bool wait) {
  if (!attached(p.device)) return plat::ERROR_INVALID_FUNCTION;
  if (wait && !block_.queueHead) {
    if (!waitOnce() || !attached(p.device)) return plat::ERROR_INVALID_PARAMETER;
  }
  if (!block_.queueHead) return plat::ERROR_INVALID_FUNCTION;
  // A buffer too small for the packet leaves it queued, whole; the caller
  // can ask its length.
  if (p.outSize < block_.queueHead->length || (!p.outBuffer && p.outSize != 0))
    return plat::ERROR_INVALID_PARAMETER;
  // A head of length 1500 with outSize 1024 has already been refused above and stays queued; only
  // a buffer that fits reaches this point and takes the packet out.
  ZanIoctlPacketHeader* packet = takeHead();
  // The adapter copies the packet and writes the count; the packet goes back to it right after, so
  // the device keeps no pointer to it.
  table_.AdapterCopyPacket(p.outBuffer, p.outSize, packet, p.bytesReturned, block_.adapterContext);
  table_.AdapterReturnPacket(block_.adapterContext, packet);
  return plat::ERROR_SUCCESS;
}

// The caller's buffer and size go straight to the adapter without a queue, and the adapter's out
// value is dropped; every attached call reports success.
std::uint32_t IoctlDevice::sendPacket(const plat::DIOCParams& p) {
  if (!attached(p.device)) return plat::ERROR_INVALID_FUNCTION;
  std::uint32_t out = 0;
  table_.AdapterSendPacket(block_.adapterContext, p.inBuffer, p.inSize, &out);
  return plat::ERROR_SUCCESS;
}

// Configuration needs mode 1 and the full 296-byte input.
std::uint32_t IoctlDevice::configure(const plat::DIOCParams& p) {
  if (!attached(p.device)) return plat::ERROR_INVALID_FUNCTION;
  if (block_.mode != 1 || p.inSize < kConfigureSize || !p.inBuffer) return plat::ERROR_INVALID_PARAMETER;
  const std::uint32_t length = get32(p.inBuffer, kConfigLength);
  // A length above 256, for example 300, is refused before anything is stored, so the previous
  // configuration stays whole.
  if (length > kConfigDataSize) return plat::ERROR_INVALID_PARAMETER;
  const auto* in = static_cast<const std::uint8_t*>(p.inBuffer);
  block_.configuredId = get32(in, kConfigId);
  block_.configValue2 = get32(in, kConfigValue2);
  block_.configValue3 = get32(in, kConfigValue3);
  block_.configByte = in[kConfigByte];
  block_.configLength = length;
  // Cleared first so that bytes of a longer earlier configuration do not remain past the new
  // length.
  std::memset(block_.configData, 0, sizeof block_.configData);
  std::memcpy(block_.configData, in + kConfigData, length);
  block_.configA = get32(in, kConfigA);
  block_.configB = get32(in, kConfigB);
  block_.configC = get32(in, kConfigC);
  block_.configD = get32(in, kConfigD);
  // The adapter is given the stored copy, the same values queryAdapterConfig answers later.
  table_.AdapterConfigure(block_.adapterContext, block_.configuredId, block_.configValue2, block_.configValue3,
                          block_.configByte, length, block_.configData, block_.configA, block_.configB,
                          block_.configC, block_.configD);
  return plat::ERROR_SUCCESS;
}

// Open to every opener: it tells a length and nothing else.
std::uint32_t IoctlDevice::packetLength(const plat::DIOCParams& p) {
  // Any opener may ask once an adapter is registered. An empty queue answers 0, so a caller can
  // size its buffer before READ_PACKET.
  if (!registered_ || p.inSize < kLengthSize || p.outSize < kLengthSize || !p.outBuffer)
    return plat::ERROR_INVALID_FUNCTION;
  put32(p.outBuffer, 0, block_.queueHead ? block_.queueHead->length : 0);
  setReturned(p, kLengthSize);
  return plat::ERROR_SUCCESS;
}

// Overwrites the identity and mode of any earlier registration but keeps owner, queue and
// configuration. A null address leaves the previous one in place.
ZanIoctlDeviceBlock* IoctlDevice::registerAdapter(void* context, std::uint32_t value1, std::uint32_t value2,
                                                  std::uint32_t value3, const std::uint8_t* address,
                                                  std::uint8_t mode) {
  initialise();
  Hold hold(*this);
  block_.adapterContext = context;
  block_.value1 = value1;
  block_.value2 = value2;
  block_.value3 = value3;
  if (address) std::memcpy(block_.address, address, sizeof block_.address);
  block_.mode = mode;
  registered_ = true;
  // Cleared so that the block handed back reads as registered again after an earlier unregister.
  block_.unregistered = 0;
  // The address of the one static block; every registration gets the same pointer.
  return &block_;
}

// Returns false, and leaves the packet with the adapter, when no adapter is registered, no program
// is attached or the packet is null.
bool IoctlDevice::indicatePacket(ZanIoctlPacketHeader* packet, std::uint32_t length) {
  initialise();
  Hold hold(*this);
  if (!registered_ || block_.owner == 0 || !packet) return false;
  // The device writes only the length and the link into the adapter's packet.
  packet->length = length;
  packet->next = nullptr;
  if (block_.queueTail)
    block_.queueTail->next = packet;
  else
    block_.queueHead = packet;
  block_.queueTail = packet;
  // Wakes at most one reader, as one packet can satisfy only one.
  wakeOne();
  return true;
}

// A block other than this one, or a second unregister, is ignored.
void IoctlDevice::unregisterAdapter(ZanIoctlDeviceBlock* block) {
  initialise();
  Hold hold(*this);
  if (block != &block_ || !registered_) return;
  block_.unregistered = 1;
  registered_ = false;
  // The adapter is still here while it unregisters; after this the device
  // calls none of its entries.
  while (ZanIoctlPacketHeader* packet = takeHead()) table_.AdapterReturnPacket(block_.adapterContext, packet);
  // Blocked readers return with ERROR_INVALID_PARAMETER. The owner stays set so that it can still
  // detach, which detachBy allows while unregistered.
  wakeAll();
}

// Only the links are dropped; packets are not handed back and no reader is woken.
void IoctlDevice::flushQueue() {
  initialise();
  Hold hold(*this);
  block_.queueHead = block_.queueTail = nullptr;
}

// Answers only for a configured adapter, with a non-zero id, whose six address bytes match; on
// false, no output is written.
bool IoctlDevice::queryAdapterConfig(const std::uint8_t* address, std::uint32_t* id, std::uint32_t* value2,
                                     std::uint32_t* value3, std::uint8_t* byte, std::uint32_t* length,
                                     std::uint8_t* data, std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                                     std::uint32_t* d) {
  initialise();
  Hold hold(*this);
  if (!address || block_.configuredId == 0 || std::memcmp(address, block_.address, sizeof block_.address) != 0)
    return false;
  *id = block_.configuredId;
  *value2 = block_.configValue2;
  *value3 = block_.configValue3;
  *length = block_.configLength;
  // Copies only the stored length, at most 256 bytes, so data needs room for no more than
  // kConfigDataSize.
  std::memcpy(data, block_.configData, block_.configLength);
  *a = block_.configA;
  *b = block_.configB;
  *c = block_.configC;
  *d = block_.configD;
  *byte = block_.configByte;
  return true;
}

// Defers release to the vmm's appy-time callback, which calls release on theDevice() later rather
// than on the caller's stack.
void IoctlDevice::scheduleRelease() {
  plat::vmm::callAtAppyTime([](std::uintptr_t) { theDevice().release(); }, 1, 0);
}

// Copies the address under the mutex, then calls into zanrel16.dll with the mutex left, so the DLL
// does not run under the device lock. Its answer is dropped.
void IoctlDevice::release() {
  std::uint8_t address[6];
  {
    initialise();
    Hold hold(*this);
    std::memcpy(address, block_.address, sizeof address);
  }
  (void)plat::vmm::shellCallDll("zanrel16.dll", "RELEASE", sizeof address, address);
}

}  // namespace zanioctl
