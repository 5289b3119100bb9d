#pragma once
// Every layer passes network data in this buffer. Its data window moves
// inside a fixed buffer, and room is kept in front of the payload, because every
// protocol layer adds or removes its own header: copying the payload at
// each layer would cost more than the protocols themselves.
//
// Every edit keeps data inside the buffer and the length non-negative: an
// edit that would break that is logged as an assertion and refused, leaving
// the packet as it was (nothing truncated is ever sent on).
#include <atomic>
#include <cstdint>
#include <cstring>

#include "zan/export.h"
#include "zan/trace.h"

class ZAN_EXPORT Packet {
 public:
  static constexpr int BufferSize = 4352;
  static constexpr int Headroom = 128;
  static constexpr int MaxPayload = BufferSize - Headroom;  // 4224
  static constexpr int Refused = 22;  // prepend's result for a refused edit

  // Process-wide id counter, pre-incremented by every constructor but the
  // copy constructor. Atomic: packets are made on many threads.
  static std::atomic<std::uint32_t> staticId;

  Packet();
  Packet(unsigned char* src, int n);
  Packet(char* src, int n);
  Packet(const unsigned char* src, int n);
  Packet(const Packet& other);
  Packet& operator=(const Packet& other);

  void initialize();
  void initialize(const unsigned char* src, int n);
  void initialize(const char* src, int n);

  // ---- accessors ----
  std::uint32_t getId() const { return id_; }
  int length() const { return length_; }
  void length(int n) {  // sets the frame size too
    if (n < 0 || std::int64_t(offset_) + n > BufferSize) return packetAssert(__LINE__);
    length_ = frameSize_ = n;
  }
  int frameSize() const { return frameSize_; }
  void frameSize(unsigned short n) { frameSize_ = n; }
  int transmitSize() const { return transmitSize_; }
  void transmitSize(unsigned short n) { transmitSize_ = n; }
  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  short dataType() const { return dataType_; }
  void dataType(short t) { dataType_ = t; }
  Packet* next() const { return next_; }
  void next(Packet* p) { next_ = p; }
  Packet* prev() const { return prev_; }
  void prev(Packet* p) { prev_ = p; }
  std::uint32_t TimeToDie() const { return timeToDie_; }
  void TimeToDie(std::uint32_t t) { timeToDie_ = t; }
  bool ThisIsBroadcast() const { return broadcast_; }
  void ThisIsBroadcast(bool b) { broadcast_ = b; }
  int offset() const { return offset_; }

  operator unsigned char*() { return length_ == 0 ? nullptr : data_; }
  int operator!() const { return length_ == 0 ? 1 : 0; }
  // A reference outside the buffer is refused: the caller gets a scratch
  // byte instead of a write into whatever lies beyond.
  unsigned char& operator[](int i) {
    if (i < -offset_ || std::int64_t(offset_) + i >= BufferSize) {
      packetAssert(__LINE__);
      return scratchByte();
    }
    return data_[i];
  }
  unsigned char* operator+(int i) { return data_ + i; }
  unsigned char* operator-(int i) { return data_ - i; }

  // ---- time stamp (platform performance counter) ----
  void ResetTimestamp();
  int Timestamp(std::int64_t value) {
    timeStamp_ = value;
    return 0;
  }
  // Microseconds since the stamp, truncated to 32 bits; 0 without a counter
  // or without a stamp.
  std::uint32_t Timestamp() const;
  std::int64_t timestampValue() const { return timeStamp_; }

  // ---- edits ----
  void append(unsigned char c) {
    if (std::int64_t(offset_) + length_ + 1 > BufferSize) return packetAssert(__LINE__);
    data_[length_++] = c;
  }
  Packet& operator+=(unsigned char c) {
    append(c);
    return *this;
  }
  // Writes n bytes at `at` (at the end when at is 0); the length becomes the
  // end of what was written. The frame size is left alone.
  void append(const unsigned char* src, int n, int at = 0) {
    std::int64_t start = at != 0 ? at : length_;
    if (n < 0 || start < 0 || offset_ + start + n > BufferSize) return packetAssert(__LINE__);
    if (!src) return;
    std::memmove(data_ + start, src, std::size_t(n));
    length_ = int(start + n);
  }
  Packet& operator+=(const unsigned char* text) {
    if (text) append(text, int(std::strlen(reinterpret_cast<const char*>(text))), 0);
    return *this;
  }
  Packet& operator+=(const Packet& other) {
    if (std::int64_t(offset_) + length_ + other.length_ > BufferSize) {
      packetAssert(__LINE__);
      return *this;
    }
    if (other.length_ > 0) {
      std::memmove(data_ + length_, other.data_, std::size_t(other.length_));
      length_ += other.length_;
    }
    frameSize_ += other.frameSize_;
    return *this;
  }
  // Drops n bytes from the front.
  Packet& operator+=(int n) {
    if (n < 0 || n > length_) {
      packetAssert(__LINE__);
      return *this;
    }
    data_ += n;
    offset_ += n;
    length_ -= n;
    return *this;
  }
  // Grows the data at its front by n bytes of the headroom, e.g. to put a
  // header before it; asking for more than the headroom asserts.
  Packet& operator-=(int n) {
    if (n < 0 || n > offset_) {
      packetAssert(__LINE__);
      return *this;
    }
    data_ -= n;
    offset_ -= n;
    length_ += n;
    return *this;
  }
  Packet& operator++() { return *this += 1; }
  Packet& operator--() { return *this -= 1; }
  void operator++(int) { *this += 1; }
  void operator--(int) { *this -= 1; }

  int prepend(const void* src, unsigned n) {
    if (!src) {
      packetAssert(__LINE__);
      return Refused;
    }
    if (n > unsigned(offset_)) return Refused;
    data_ -= n;
    offset_ -= int(n);
    std::memmove(data_, src, n);
    length_ += int(n);
    frameSize_ += int(n);
    return 0;
  }
  int prepend(unsigned char c) {
    if (offset_ < 1) return Refused;
    --data_;
    --offset_;
    *data_ = c;
    ++length_;
    ++frameSize_;
    return 0;
  }
  // Moves the valid bytes down to the 4-byte aligned address below.
  void alignData() {
    int shift = int(reinterpret_cast<std::uintptr_t>(data_) & 3u);
    if (shift == 0 || shift > offset_) return;
    std::memmove(data_ - shift, data_, std::size_t(length_));
    data_ -= shift;
    offset_ -= shift;
  }

 private:
  // Refusals are reported under this header's own name, as every user
  // compiles the edits in.
  static void packetAssert(int line) { ZanLogAssertError("..\\include\\Packet", line); }
  static unsigned char& scratchByte();
  void reset();
  void copyIn(const void* src, int n);

  bool broadcast_;
  std::uint32_t timeToDie_;
  std::uint32_t id_;
  // 4-aligned so that the buffer start is an aligned address for alignData.
  alignas(4) unsigned char buffer_[BufferSize];
  unsigned char* data_;
  std::int32_t length_;
  std::int32_t frameSize_;
  std::int32_t transmitSize_;
  std::int32_t offset_;
  std::int16_t dataType_;
  Packet* next_;
  Packet* prev_;
  std::int64_t timeStamp_;
  std::int64_t frequency_;
};
