#include "zan/packet.h"

#include "plat/clock.h"

std::atomic<std::uint32_t> Packet::staticId{0};

namespace {

void assertHere(int line) { ZanLogAssertError(__FILE__, line); }

}  // namespace

unsigned char& Packet::scratchByte() {
  thread_local unsigned char scratch;
  return scratch;
}

// An empty packet with its headroom, keeping id and time stamp.
void Packet::reset() {
  offset_ = Headroom;
  data_ = buffer_ + Headroom;
  length_ = frameSize_ = transmitSize_ = 0;
  dataType_ = 0;
  next_ = nullptr;
}

// Fills the payload from src, or with zeros when there is no source: a
// length is never claimed over stale bytes of an earlier use.
void Packet::copyIn(const void* src, int n) {
  if (n > 0) {
    if (src) std::memcpy(data_, src, std::size_t(n));
    else std::memset(data_, 0, std::size_t(n));
  }
  length_ = frameSize_ = n;
}

Packet::Packet()
    : broadcast_(false), timeToDie_(0), id_(++staticId), prev_(nullptr),
      timeStamp_(static_cast<std::int64_t>(plat::perfCounter())),
      frequency_(static_cast<std::int64_t>(plat::perfFrequency())) {
  // Zeroed, so that headroom taken back into the data, or a length set over
  // unwritten bytes, never shows what the heap held before.
  std::memset(buffer_, 0, BufferSize);
  reset();
}

Packet::Packet(const unsigned char* src, int n) : Packet() {
  if (n < 0 || n > MaxPayload) {
    assertHere(__LINE__);
    return;
  }
  copyIn(src, n);
}

Packet::Packet(unsigned char* src, int n) : Packet(static_cast<const unsigned char*>(src), n) {}

Packet::Packet(char* src, int n) : Packet(reinterpret_cast<const unsigned char*>(src), n) {}

Packet::Packet(const Packet& other)
    : broadcast_(other.broadcast_), timeToDie_(other.timeToDie_), id_(other.id_),
      data_(buffer_ + other.offset_), length_(other.length_), frameSize_(other.frameSize_),
      transmitSize_(other.transmitSize_), offset_(other.offset_), dataType_(other.dataType_),
      next_(other.next_), prev_(other.prev_), timeStamp_(other.timeStamp_),
      frequency_(other.frequency_) {
  std::memcpy(buffer_, other.buffer_, BufferSize);
}

// Takes the other's contents but keeps its own identity: broadcast flag,
// time to die, id and prev link.
Packet& Packet::operator=(const Packet& other) {
  if (this == &other) return *this;
  std::memcpy(buffer_, other.buffer_, BufferSize);
  offset_ = other.offset_;
  data_ = buffer_ + offset_;
  dataType_ = other.dataType_;
  length_ = other.length_;
  frameSize_ = other.frameSize_;
  transmitSize_ = other.transmitSize_;
  next_ = other.next_;
  timeStamp_ = other.timeStamp_;
  frequency_ = other.frequency_;
  return *this;
}

void Packet::initialize() { reset(); }

void Packet::initialize(const unsigned char* src, int n) {
  if (n < 0 || n > MaxPayload) return assertHere(__LINE__);
  reset();
  copyIn(src, n);
}

void Packet::initialize(const char* src, int n) {
  initialize(reinterpret_cast<const unsigned char*>(src), n);
}

void Packet::ResetTimestamp() { timeStamp_ = static_cast<std::int64_t>(plat::perfCounter()); }

std::uint32_t Packet::Timestamp() const {
  if (frequency_ <= 0 || timeStamp_ == 0) return 0;
  std::int64_t now = static_cast<std::int64_t>(plat::perfCounter());
  if (now <= timeStamp_) return 0;
  // 128-bit product: the elapsed count times a million overflows 64 bits
  // after a few days on a fast counter.
  unsigned __int128 elapsed = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(timeStamp_);
  unsigned __int128 micros = elapsed * 1000000u / static_cast<std::uint64_t>(frequency_);
  return static_cast<std::uint32_t>(micros);
}
