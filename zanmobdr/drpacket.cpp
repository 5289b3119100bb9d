/*
 * Builds outgoing DMP frames into a byte buffer and decodes received bytes into a Packet, one
 * chunk at a time. For each byte, DoDMPEncoding derives a DecodeState from the flag fields and
 * hands the byte to that state's handler; a handler that stops decoding returns how many bytes the
 * caller must feed again. Encode writes SOH, address, letter, escaped data, EOT and the block
 * check, and fails with a reset when the frame reaches its limit. The static helpers judge a
 * frame's station address.
 */
#include "drpacket.h"

#include <cstdio>
#include <cstring>

#include "zan/packet.h"
#include "zan/trace.h"

namespace {

constexpr const char* kDrpacketLocation = "DRPacket";

bool isLinkControl(unsigned char b) {
  return b == dmp::ENQ || b == dmp::ACK || b == dmp::WAK || b == dmp::NAK;
}

}  // namespace

// A Packet is always allocated and data points into it; the frame buffer exists only for a
// positive size.
DRPacket::DRPacket(int size, const unsigned char* bytes) {
  packet = new Packet();
  data = packet->data();
  if (size > 0) {
    frame = std::make_unique<unsigned char[]>(static_cast<std::size_t>(size));
    frameCapacity = size;
  }
  // Reset comes before the copy because it zeroes length.
  Reset();
  if (bytes != nullptr && size > 0) {
    std::memcpy(frame.get(), bytes, static_cast<std::size_t>(size));
    length = static_cast<std::uint16_t>(size);
  }
}

DRPacket::~DRPacket() { delete packet; }

// nakSent, the address characters, the buffers and the packet survive a reset; of the address,
// only its length is cleared.
void DRPacket::Reset() {
  expectHeader = 1;
  bcc = receivedBcc = 0;
  dlePending = eotSeen = 0;
  addressLength = 0;
  letter = 0;
  headerCount = 0;
  inData = 0;
  attempts = 0;
  length = 0;
  lastControl = dmp::NAK;
  overflow = false;
}

bool DRPacket::SetAddress(const char* text) {
  addressLength = 0;
  std::memset(address, 0, sizeof address);
  if (text == nullptr) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!PushAddressChar(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

bool DRPacket::PushAddressChar(unsigned char c) {
  if (addressLength >= dmp::kMaxAddress) return false;
  // The first character clears the whole buffer, since Reset leaves the old characters behind.
  if (addressLength == 0) std::memset(address, 0, sizeof address);
  address[addressLength++] = static_cast<char>(c);
  return true;
}

// A byte past kMaxData is dropped and marks the frame bad through overflow.
bool DRPacket::AppendData(unsigned char b) {
  if (length >= dmp::kMaxData || data == nullptr) {
    overflow = true;
    return false;
  }
  data[length++] = b;
  bcc ^= b;
  return true;
}

bool DRPacket::IsGood() const { return eotSeen != 0 && receivedBcc == bcc && headerCount > 0 && !overflow; }

int DRPacket::Encode(int limit, const unsigned char* payload, int dataLength, bool withAddress) {
  // Never write at or past the limit, nor past the buffer.
  const int end = limit < frameCapacity ? limit : frameCapacity;
  length = 0;
  // The check byte folds in SOH, the address, the letter, STX, each data byte once, and EOT; DLEs
  // are not folded.
  bcc = 0;
  bool full = false;
  auto put = [&](unsigned char c, bool fold) {
    if (length >= end) {
      full = true;
      return;
    }
    frame[length++] = c;
    if (fold) bcc ^= c;
  };
  put(dmp::SOH, true);
  if (withAddress) {
    for (int i = 0; i < addressLength; ++i) put(static_cast<unsigned char>(address[i]), true);
  }
  // A missing letter becomes kSelect and stays set on the object.
  if (letter == 0) letter = dmp::kSelect;
  put(letter, true);
  if (payload != nullptr && dataLength > 0) {
    put(dmp::DLE, false);
    put(dmp::STX, true);
    for (int i = 0; i < dataLength && !full; ++i) {
      const unsigned char b = payload[i];
      put(b, false);
      // A data DLE is doubled on the wire but folded into bcc only once, below.
      if (b == dmp::DLE) put(b, false);
      bcc ^= b;
    }
    put(dmp::DLE, false);
  }
  put(dmp::EOT, true);
  put(bcc, false);
  // end never exceeds limit, so a length equal to limit also fails and a frame must stay strictly
  // below limit: a 4-byte frame (SOH, letter, EOT, check) with limit 4 returns -1.
  if (full || length >= limit) {
    Reset();
    return -1;
  }
  return length;
}

// Only one NAK per frame; nakSent is cleared at the next SOH.
void DRPacket::NakOnce(DRLink& link) {
  if (nakSent != 0) return;
  link.SendControl(dmp::NAK);
  nakSent = 1;
}

DRPacket::DecodeState DRPacket::decodeState() const {
  if (eotSeen) return DecodeState::Check;
  if (expectHeader) {
    if (headerCount == 0) return DecodeState::Idle;
    return dlePending ? DecodeState::HeaderDle : DecodeState::Header;
  }
  if (!inData) return DecodeState::Data;
  return dlePending ? DecodeState::EscapedDle : DecodeState::EscapedData;
}

int DRPacket::brokenFrame(DRLink& link, int after) {
  NakOnce(link);
  Reset();
  return after;
}

std::optional<int> DRPacket::idleByte(DRLink& link, unsigned char b, int after) {
  CTrace& trace = link.trace();
  if (b == dmp::SOH) {
    nakSent = 0;
    bcc ^= b;
    ++headerCount;
    return std::nullopt;
  }
  if (b == dmp::DLE) {
    // Counted as header, so that a following STX opens an escaped block.
    ++headerCount;
    dlePending = 1;
    return std::nullopt;
  }
  // A lone control byte goes to the link and decoding stops after it, so the caller feeds the rest
  // as a new chunk.
  if (b != dmp::STX && b != dmp::EOT && isLinkControl(b)) {
    link.HandleControlByte(b);
    return after;
  }
  trace.TraceDebug(kDrpacketLocation, "Invalid first byte of DMP packet: %d", b);
  return brokenFrame(link, after);
}

std::optional<int> DRPacket::headerByte(DRLink& link, unsigned char b, int after, int fromHere) {
  CTrace& trace = link.trace();
  if (b == dmp::SOH) {
    trace.TraceDebug(kDrpacketLocation, "Unexpected SOH byte inside DMP header");
    brokenFrame(link, after);
    // fromHere counts this SOH too, so the re-fed bytes begin with it.
    return fromHere;  // this SOH starts the next frame
  }
  if (b == dmp::DLE) {
    if (dlePending) {
      trace.TraceDebug(kDrpacketLocation, "Unexpected DLE DLE sequence in header");
      return brokenFrame(link, after);
    }
    ++headerCount;
    dlePending = 1;
    return std::nullopt;
  }
  // STX after a DLE opens an escaped block, a plain STX opens a Data block, and EOT with no data
  // leads straight to the check byte.
  if (b == dmp::STX || b == dmp::EOT) {
    if (dlePending) {
      dlePending = 0;
      inData = 1;
    }
    if (b == dmp::EOT) eotSeen = 1;
    bcc ^= b;
    expectHeader = 0;
    ++headerCount;
    if (letter == 0) letter = dmp::kSelect;
    return std::nullopt;
  }
  // Each lowercase byte replaces the letter; any other byte extends the address.
  if (b >= 'a' && b <= 'z') {
    letter = b;
  } else if (!PushAddressChar(b)) {
    trace.TraceDetail(kDrpacketLocation, "Invalid DMP AMN Tower address (too long)");
    return brokenFrame(link, after);
  }
  bcc ^= b;
  ++headerCount;
  return std::nullopt;
}

void DRPacket::dataByte(unsigned char b) {
  if (b == dmp::EOT) {
    eotSeen = 1;
    bcc ^= b;
  } else {
    AppendData(b);
  }
}

void DRPacket::escapedByte(unsigned char b) {
  // The escaping DLE itself is neither stored nor folded.
  if (b == dmp::DLE) {
    dlePending = 1;
  } else {
    AppendData(b);
  }
}

void DRPacket::escapedDleByte(DRLink& link, unsigned char b) {
  dlePending = 0;
  if (b == dmp::DLE) {
    AppendData(b);
  } else if (b == dmp::EOT) {
    eotSeen = 1;
    bcc ^= b;
  } else {
    // The frame is lost, but the bytes after this one may start the next.
    link.trace().TraceDebug(kDrpacketLocation, "Unexpected single DLE byte");
    NakOnce(link);
    Reset();
  }
}

int DRPacket::DoDMPEncoding(DRLink& link, const unsigned char* bytes, int count) {
  if (count <= 0 || bytes == nullptr) {
    link.trace().TraceDetail(kDrpacketLocation, "DRPacket::DoDMPEncoding() asked to process zero bytes; returning immediately!");
    return 0;
  }
  link.stopCharacterTimer();
  for (int i = 0; i < count; ++i) {
    const unsigned char b = bytes[i];
    const int after = count - i - 1;
    std::optional<int> stop;
    switch (decodeState()) {
      case DecodeState::Check:
        // Example: a 10-byte chunk whose check byte is at index 6 returns 3, the bytes after it.
        receivedBcc = b;
        return after;
      case DecodeState::Idle:
        stop = idleByte(link, b, after);
        break;
      case DecodeState::Header:
      case DecodeState::HeaderDle:
        stop = headerByte(link, b, after, count - i);
        break;
      case DecodeState::Data:
        dataByte(b);
        break;
      case DecodeState::EscapedData:
        escapedByte(b);
        break;
      case DecodeState::EscapedDle:
        escapedDleByte(link, b);
        break;
    }
    if (stop) return *stop;
  }
  // The inter-character timer runs again only when the whole chunk was taken without a frame
  // ending.
  link.startCharacterTimer();
  return -1;
}

// One or two letters A..P read in base 16, with A..O worth 1..15 and P worth 0: "AP" is 16 and
// passes, while "HO" (143) and "P" (0) are refused.
bool DRPacket::StationNumber(const char* address) {
  if (address == nullptr) return false;
  const std::size_t n = std::strlen(address);
  if (n < 1 || n > 2) return false;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = address[i];
    if (c < 'A' || c > 'P') return false;
    const int worth = c == 'P' ? 0 : c - 'A' + 1;
    value = value * 16 + worth;
  }
  return value >= 1 && value <= 126;
}

void DRPacket::StripStationPrefix(const char* address, char* out, int outSize) {
  if (out == nullptr || outSize <= 0) return;
  out[0] = '\0';
  if (address == nullptr) return;
  const char* p = address;
  while ((*p >= 'A' && *p <= 'Z') || *p == '.') ++p;
  if (p == address) return;  // the prefix is required
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  int n = 0;
  while (p[n] != '\0' && p[n] != ' ' && p[n] != '\t' && p[n] != '\n' && p[n] != '\r' && n < outSize - 1) {
    out[n] = p[n];
    ++n;
  }
  out[n] = '\0';
}

bool DRPacket::IsAcceptedAddress(const char* address, unsigned char letter) {
  if (address == nullptr) return false;
  if (std::strcmp(address, dmp::kGoAddress) == 0 || std::strcmp(address, dmp::kModemAddress) == 0) return true;
  char rest[dmp::kMaxAddress + 1];
  StripStationPrefix(address, rest, sizeof rest);
  if (std::strcmp(rest, "0") == 0) return true;
  // Only kSelect frames are checked as a station number, and the full address is checked, not the
  // stripped rest.
  if (letter != dmp::kSelect) return true;
  return StationNumber(address);
}
