/*
 * Builds and parses the dial-up link's frames: flag-delimited, byte-stuffed bodies that carry a
 * type header and a 16-bit frame check. DialPacket owns a Packet buffer. GSM_HDLCFrame writes one
 * whole stuffed frame into it and advances the configuration's outboundType. GSMUnframe strips a
 * received body's type header and reports address acknowledgments and terminations to the
 * DialLink. DialDeframer takes incoming bytes one at a time, unstuffs them and runs the FCS, then
 * passes each complete frame through GSMUnframe to a callback; it reuses its receive packet unless
 * the callback took it.
 */
#include "pspacket.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "psconfig.h"
#include "zan/packet.h"
#include "zan/trace.h"

namespace {

constexpr unsigned char kFlag = 0x7E;
constexpr unsigned char kEscape = 0x7D;
// The first byte of every frame's body.
constexpr unsigned char kFrameAddress = 0xFF;

// The table of the reflected polynomial 0x8408, made once.
struct FcsTable {
  std::uint16_t v[256];
  // The table is computed at compile time: each entry is the byte's remainder after eight
  // shift-and-xor steps, so fcsStep handles a whole byte with one lookup.
  constexpr FcsTable() : v() {
    for (unsigned i = 0; i < 256; ++i) {
      std::uint16_t x = static_cast<std::uint16_t>(i);
      for (int b = 0; b < 8; ++b) x = (x & 1) ? static_cast<std::uint16_t>((x >> 1) ^ 0x8408) : x >> 1;
      v[i] = x;
    }
  }
};
constexpr FcsTable kFcs;

// The low byte of fcs xor b indexes the table, and the result is xored with fcs shifted right by
// eight.
inline std::uint16_t fcsStep(std::uint16_t fcs, unsigned char b) {
  return static_cast<std::uint16_t>((fcs >> 8) ^ kFcs.v[(fcs ^ b) & 0xFF]);
}

}  // namespace

// The callers here start from 0xFFFF; an empty range returns fcs unchanged.
std::uint16_t dialFcs(std::uint16_t fcs, const unsigned char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) fcs = fcsStep(fcs, data[i]);
  return fcs;
}

// createdLength counts head room, capacity and tail room, but only up to Packet::MaxPayload of it
// is zeroed. If the allocation fails, packet stays null, and feed discards such a DialPacket.
DialPacket::DialPacket(std::uint16_t head, std::uint16_t cap, std::uint16_t tail)
    : createdLength(head + cap + tail), capacity(cap), tailroom(tail), headroom(head) {
  packet = new (std::nothrow) Packet();
  if (!packet) return;
  packet->length(0);
  std::memset(packet->data(), 0, static_cast<std::size_t>(std::min(createdLength, Packet::MaxPayload)));
  buffer = packet->data();
}

DialPacket::~DialPacket() {
  Packet* p = packet;
  packet = nullptr;
  delete p;
}

// Hands the Packet to the caller with its length set to the bytes written; afterwards the
// destructor frees nothing and put refuses.
Packet* DialPacket::release() {
  Packet* p = packet;
  if (p) p->length(length);
  packet = nullptr;
  buffer = nullptr;
  return p;
}

bool DialPacket::put(unsigned char b) {
  // Refuses at capacity instead of writing past it; the deframer marks the frame overflowed when
  // this returns false.
  if (!buffer || length >= capacity) return false;
  buffer[length++] = b;
  return true;
}

// Only the length and the FCS reset; the buffer's old bytes stay in place.
void DialPacket::clear() {
  length = 0;
  fcs = 0xFFFF;
}

// Removing from the head shifts the remaining bytes down, while removing from the tail only
// shrinks length. chop(2, true) on 10 bytes moves bytes 2..9 to 0..7. An out-of-range count is
// traced and changes nothing.
void DialPacket::chop(int count, bool fromHead, CTrace* trace) {
  if (count < 0 || count > length) {
    if (trace)
      trace->TraceDetail(ZAN_LOCATION, "DialPacket::chop: ERROR: attempt to remove %d from packet of length %d", count,
                         static_cast<int>(length));
    return;
  }
  if (fromHead && count > 0) std::memmove(buffer, buffer + count, static_cast<std::size_t>(length - count));
  length = static_cast<std::uint16_t>(length - count);
}

void DialPacket::dump(CTrace& trace) const {
  if (length == 0) {
    trace.TraceDebug(ZAN_LOCATION, "DialPacket::dump index ==> 0");
    return;
  }
  trace.TraceDebug(ZAN_LOCATION, "DialPacket::dump index: %d, buffersize = %d", static_cast<int>(length),
                   static_cast<int>(capacity));
  trace.TraceHex(ZAN_LOCATION, buffer, length);
}

// Returns 1 when a whole frame is in buffer. It returns 0 with nothing written when the payload or
// buffer is missing, the type is FirstData or unknown, or the frame is too large.
int DialPacket::GSM_HDLCFrame(const Packet* payload, bool omitAddressControl, DialLink& link) {
  if (!payload || !buffer) return 0;
  DialCfg& cfg = link.cfg();
  unsigned char head[2 + 2 + kBcdAddressSize];
  std::size_t headLength = 0;
  if (!omitAddressControl) {
    head[headLength++] = 0xFF;
    head[headLength++] = 0x03;
  }
  bool addressFrame = false;
  switch (cfg.outboundType) {
    case kDialTypeData:
      head[headLength++] = 0xFF;
      head[headLength++] = kDialTypeData;
      break;
    case kDialTypeFirstData: return 0;
    case kDialTypeAddrNoCallback:
    case kDialTypeAddrAwaitingAck:
    case kDialTypeAddr:
      head[headLength++] = 0xFF;
      // Address frames carry the local BCD address after the type, and enableCallback chooses
      // which address type is sent.
      head[headLength++] = cfg.enableCallback ? kDialTypeAddr : kDialTypeAddrNoCallback;
      std::memcpy(head + headLength, cfg.localBCDPSTNAddress, kBcdAddressSize);
      headLength += kBcdAddressSize;
      addressFrame = true;
      break;
    case kDialTypeTerminate:
      head[headLength++] = 0xFF;
      head[headLength++] = kDialTypeTerminate;
      break;
    default:
      link.trace().TraceDetail(ZAN_LOCATION, "DialPacket::GSM_HDLCFrame: unknown DialPacketType %x",
                               static_cast<unsigned>(cfg.outboundType));
      return 0;
  }
  const unsigned char* body = payload->data();
  // A negative payload length counts as an empty body.
  const std::size_t bodyLength = static_cast<std::size_t>(payload->length() > 0 ? payload->length() : 0);

  // The stuffed size first: a frame that would not fit is not written at
  // all, so nothing cut short ever reaches the line.
  std::uint16_t sum = dialFcs(0xFFFF, head, headLength);
  sum = dialFcs(sum, body, bodyLength);
  sum = static_cast<std::uint16_t>(~sum);
  // The complemented check follows the body, low byte first.
  const unsigned char tail[2] = {static_cast<unsigned char>(sum & 0xFF), static_cast<unsigned char>(sum >> 8)};
  auto stuffedSize = [](const unsigned char* p, std::size_t n) {
    std::size_t s = n;
    for (std::size_t i = 0; i < n; ++i) s += (p[i] == kFlag || p[i] == kEscape);
    return s;
  };
  // Each flag or escape byte costs two bytes, and two bytes go to the opening and closing flags. A
  // 4-byte head with one flag byte, a 5-byte body and a plain 2-byte tail need 2 + 5 + 5 + 2 = 14.
  const std::size_t total = 2 + stuffedSize(head, headLength) + stuffedSize(body, bodyLength) + stuffedSize(tail, 2);
  if (total > capacity) {
    link.trace().TraceDetail(ZAN_LOCATION, "DialPacket::GSM_HDLCFrame: frame of %u bytes does not fit %u",
                             static_cast<unsigned>(total), static_cast<unsigned>(capacity));
    return 0;
  }

  std::size_t at = 0;
  auto put = [&](const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] == kFlag || p[i] == kEscape) {
        buffer[at++] = kEscape;
        // A stuffed byte goes out as the escape followed by the byte xored with 0x20.
        buffer[at++] = static_cast<unsigned char>(p[i] ^ 0x20);
      } else {
        buffer[at++] = p[i];
      }
    }
  };
  buffer[at++] = kFlag;
  put(head, headLength);
  put(body, bodyLength);
  put(tail, 2);
  buffer[at++] = kFlag;
  length = static_cast<std::uint16_t>(at);
  fcs = sum;
  packet->length(static_cast<int>(at));

  // The type advances only after a frame was written. With acknowledgments on, the driver waits
  // for the gateway's echo of the address; without them, data frames follow at once. A terminate
  // goes out once, then the type returns to data.
  if (addressFrame) {
    if (cfg.enableAddrinfAcks) {
      cfg.outboundType = kDialTypeAddrAwaitingAck;
      link.addressFrameSent(*payload);
    } else {
      cfg.outboundType = kDialTypeData;
    }
  } else if (cfg.outboundType == kDialTypeTerminate) {
    cfg.outboundType = kDialTypeData;
  }
  return 1;
}

std::uint16_t DialPacket::GSMUnframe(DialLink& link) {
  DialCfg& cfg = link.cfg();
  CTrace& trace = link.trace();
  // Expects a body already stripped of its FCS and of any leading address/control pair.
  if (length < 2 || buffer[0] != 0xFF) return kUnframeIgnored;  // shorter than its type bytes
  const unsigned char type = buffer[1];
  // While the address acknowledgment is awaited, every other frame type is dropped.
  if (cfg.outboundType == kDialTypeAddrAwaitingAck && type != kDialTypeAddr) {
    trace.TraceDetail(ZAN_LOCATION,
                      "DialPacket::GSMUnframe: ignored packet from GW while waiting for ADDR_INF acknowledgment");
    return kUnframeIgnored;
  }
  switch (type) {
    // A first-data frame makes the next outbound frame an address frame, then is delivered as
    // ordinary data.
    case kDialTypeFirstData:
      cfg.outboundType = kDialTypeAddr;
      [[fallthrough]];
    case kDialTypeData:
      chop(2, true, &trace);
      return kUnframeDeliver;
    case kDialTypeAddr: {
      if (length < 2 + kBcdAddressSize) return kUnframeIgnored;  // an echo without its address
      chop(2, true, &trace);
      if (cfg.enableAddrinfAcks) {
        // Only an echo of this client's own address counts; a mismatch leaves outboundType
        // awaiting the acknowledgment.
        if (std::memcmp(buffer, cfg.localBCDPSTNAddress, kBcdAddressSize) != 0) {
          trace.TraceDetail(ZAN_LOCATION, "DialPacket::GSMUnframe: received nonmatching ADDR_INF acknowledgment");
          trace.TraceDetail(ZAN_LOCATION, "DialPacket::GSMUnframe: original address:");
          trace.TraceHex(ZAN_LOCATION, cfg.localBCDPSTNAddress, kBcdAddressSize);
          trace.TraceDetail(ZAN_LOCATION, "DialPacket::GSMUnframe: acked address:");
          trace.TraceHex(ZAN_LOCATION, buffer, kBcdAddressSize);
          return kUnframeIgnored;
        }
        link.addressAcknowledged();
        trace.TraceDebug(ZAN_LOCATION, "DialPacket::GSMUnframe: received matching ADDR_INF acknowledgment");
      }
      // Without acknowledgments, any incoming address frame moves outbound traffic straight to
      // data.
      cfg.outboundType = kDialTypeData;
      chop(kBcdAddressSize, true, &trace);
      return kUnframeConsumed;
    }
    case kDialTypeTerminate:
      chop(2, true, &trace);
      link.terminateReceived();
      return kUnframeTerminate;
    default:
      trace.TraceDetail(ZAN_LOCATION, "DialPacket::GSMUnframe: unknown DialPacketType %x", static_cast<unsigned>(type));
      dump(trace);
      return kUnframeIgnored;
  }
}

DialDeframer::DialDeframer() = default;

DialDeframer::~DialDeframer() { delete rx_; }

void DialDeframer::frameEnded(DialLink& link, const FrameFn& onFrame) {
  CTrace& trace = link.trace();
  // The FCS taken over body and received check equals kDialGoodFcs only for an intact frame; a
  // body too short to hold the check is rejected as well.
  if (fcs_ != kDialGoodFcs || rx_->length < 2) {
    trace.LogErrorMsg(kEvtBadFrame, ZAN_LOCATION, nullptr);
    trace.TraceDetail(ZAN_LOCATION, "Invalid FCS - received: %d, expected: %d", static_cast<int>(fcs_),
                      static_cast<int>(kDialGoodFcs));
    rx_->clear();
    return;
  }
  rx_->chop(2, false, &trace);  // the FCS
  // The address/control pair is optional on receive, mirroring omitAddressControl on the sending
  // side.
  if (rx_->length >= 2 && rx_->buffer[0] == 0xFF && rx_->buffer[1] == 0x03) rx_->chop(2, true, &trace);
  const std::uint16_t result = rx_->GSMUnframe(link);
  if (onFrame) onFrame(*rx_, result);
  // When the callback took the packet with release, the next byte fed allocates a fresh
  // DialPacket.
  if (!rx_->packet) {
    delete rx_;
    rx_ = nullptr;
  } else {
    rx_->clear();
  }
}

// Spots a modem result line among the raw bytes: the check is whether the unfinished buffer ends
// with CR LF, the text, then CR LF. For "NO CARRIER" that needs at least 14 bytes.
bool DialDeframer::pendingEndsWithLine(const char* text) const {
  if (!rx_ || overflow_) return false;
  std::string line = "\r\n";
  line += text;
  line += "\r\n";
  const std::size_t n = rx_->length;
  if (n < line.size()) return false;
  // A frame's body (it starts with the address byte) that holds the text is
  // the far end's data; the modem speaks between frames.
  if (rx_->buffer[0] == kFrameAddress) return false;
  return std::memcmp(rx_->buffer + (n - line.size()), line.data(), line.size()) == 0;
}

void DialDeframer::reset() {
  if (rx_) rx_->clear();
  escaped_ = false;
  overflow_ = false;
  fcs_ = 0xFFFF;
}

void DialDeframer::feed(const unsigned char* data, std::size_t n, DialLink& link, const FrameFn& onFrame) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!rx_) {
      // The receive packet is allocated lazily. If it or its Packet cannot be had, the failure is
      // logged and the rest of this input is dropped.
      rx_ = new (std::nothrow) DialPacket(17, DialPacket::kCapacity, 3);
      if (rx_ && !rx_->packet) {
        delete rx_;
        rx_ = nullptr;
      }
      if (!rx_) {
        link.trace().LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
        return;
      }
    }
    const unsigned char b = data[i];
    // An escape after an escape only stands for the next byte again.
    if (b == kEscape) {
      escaped_ = true;
      continue;
    }
    if (b == kFlag) {
      // A flag with nothing since the previous one only separates frames, so back-to-back flags
      // produce no empty frame.
      const bool empty = rx_->length == 0 && !overflow_ && fcs_ == 0xFFFF;
      // A flag right after an escape, or after an overflow, aborts the frame instead of checking
      // it.
      if (escaped_ || overflow_) {
        link.trace().LogErrorMsg(kEvtBadFrame, ZAN_LOCATION, nullptr);
        rx_->clear();
      } else if (!empty) {
        frameEnded(link, onFrame);
      }
      // Every flag starts the next frame with fresh unstuffing and FCS state.
      escaped_ = false;
      overflow_ = false;
      fcs_ = 0xFFFF;
      continue;
    }
    const unsigned char v = escaped_ ? static_cast<unsigned char>(b ^ 0x20) : b;
    escaped_ = false;
    // The FCS runs over the unstuffed bytes, including the received check bytes. Overflowed bytes
    // still update it, but that frame is discarded at its closing flag.
    fcs_ = fcsStep(fcs_, v);
    if (!rx_->put(v)) overflow_ = true;
  }
}
