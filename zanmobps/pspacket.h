#pragma once
// Dial-up framing: HDLC-like frames (flag 0x7E, escape 0x7D, FCS-16 of
// RFC 1662 sent low byte first), each a constant 0xFF, a type byte and the
// payload; an address frame (0xDF, 0xCF) carries the client's 14 BCD
// address bytes first.
//
// DialPacket holds one frame being built or received; DialDeframer cuts
// received bytes into frames and interprets each good one (GSMUnframe).
#include <cstddef>
#include <cstdint>
#include <functional>

class CTrace;
class DialCfg;
class Packet;

// FCS-16 (RFC 1662) over data, from fcs; 0xFFFF starts a frame, and a
// frame checked with its own FCS bytes gives kDialGoodFcs.
std::uint16_t dialFcs(std::uint16_t fcs, const unsigned char* data, std::size_t n);
constexpr std::uint16_t kDialGoodFcs = 0xF0B8;
constexpr std::uint32_t kEvtBadFrame = 0xC0020126u;

// What framing needs from its driver.
class DialLink {
 public:
  virtual ~DialLink() = default;
  virtual DialCfg& cfg() = 0;
  virtual CTrace& trace() = 0;
  // An address frame went out with acknowledgements on: keep a copy of the
  // packet, hold the outbound queue and start the acknowledgement timer.
  virtual void addressFrameSent(const Packet& packet) = 0;
  // The gateway echoed our address: stop the timer, clear the reconnect
  // mark, free the copy, start the queue.
  virtual void addressAcknowledged() = 0;
  // The gateway ends the session.
  virtual void terminateReceived() = 0;
};

// GSMUnframe's results.
constexpr std::uint16_t kUnframeDeliver = 0;
constexpr std::uint16_t kUnframeConsumed = 1;
constexpr std::uint16_t kUnframeTerminate = 5;
constexpr std::uint16_t kUnframeIgnored = 0xFFFF;

class DialPacket {
 public:
  static constexpr std::uint16_t kCapacity = 4096;

  DialPacket(std::uint16_t headroom, std::uint16_t capacity, std::uint16_t tailroom);
  ~DialPacket();
  DialPacket(const DialPacket&) = delete;
  DialPacket& operator=(const DialPacket&) = delete;

  // Builds the frame of payload's bytes in this packet's buffer: 1 built;
  // 0 for no payload packet, the type 0xCC, an unknown type, or a frame
  // whose stuffed form would not fit the buffer (nothing is written then).
  int GSM_HDLCFrame(const Packet* payload, bool omitAddressControl, DialLink& link);
  // Interprets a good received frame (FF, type, ...).
  std::uint16_t GSMUnframe(DialLink& link);
  // Removes count bytes from the head or the tail of the frame.
  void chop(int count, bool fromHead, CTrace* trace = nullptr);
  void dump(CTrace& trace) const;

  // The frame (or the payload once unframed).
  const unsigned char* bytes() const { return buffer; }
  std::uint16_t size() const { return length; }
  // Hands the packet on (its length set to the frame's); null afterwards.
  Packet* release();

  // Receiving: one byte into the frame (false past the capacity).
  bool put(unsigned char b);
  void clear();

  Packet* packet = nullptr;
  unsigned char* buffer = nullptr;
  int createdLength = 0;
  std::uint16_t capacity = 0;
  std::uint16_t tailroom = 0;
  std::uint16_t headroom = 0;
  std::uint16_t length = 0;
  std::uint16_t fcs = 0xFFFF;
};

// Cuts received bytes into frames; the escape state and the frame being
// received carry over between calls. For every good frame, GSMUnframe runs
// and onFrame gets the frame (its payload for a data frame) and the result;
// onFrame may take the packet (release) and a fresh one is made. Bad frames
// (FCS, an escaped flag, more than the capacity) raise 0xC0020126 and are
// dropped, never delivered cut short.
class DialDeframer {
 public:
  using FrameFn = std::function<void(DialPacket& frame, std::uint16_t result)>;
  DialDeframer();
  ~DialDeframer();
  void feed(const unsigned char* data, std::size_t n, DialLink& link, const FrameFn& onFrame);
  // Whether the bytes after the last flag end in the result line text, as
  // a modem that left data mode sends it ("\r\nNO CARRIER\r\n"), outside
  // a frame: a body in progress holding the text is data.
  bool pendingEndsWithLine(const char* text) const;
  void reset();

 private:
  void frameEnded(DialLink& link, const FrameFn& onFrame);
  DialPacket* rx_ = nullptr;
  bool escaped_ = false;
  bool overflow_ = false;
  std::uint16_t fcs_ = 0xFFFF;
};
