/*
 * Builds the frames the driver writes to the modem and decodes incoming bytes. The encoders fill a
 * caller's buffer and return lengths. Receiver is a state machine whose current state is a
 * member-function pointer; rxData strips software parity, keeps a running XOR checksum and feeds
 * each byte to the state. A state returns 1 to go on or 0 to drop the frame, after which rxData
 * restarts and offers that byte to frameStart again, so a '^' that cut a frame off starts the next
 * one. Completed frames, repeat requests and watchdog timings go to the sink.
 */
#include "masc_lwr.h"

#include <cstring>

namespace masc {

namespace {

// Bit n set: nibble n holds an even number of one bits.
constexpr std::uint16_t kEvenNibbles = 0x9669;

// Only the low four bits pick a bit of the table, so the caller passes b >> 4 for the high nibble.
// Nibble 3 (0011) picks bit 3, which is set.
bool evenNibble(unsigned n) { return ((kEvenNibbles >> (n & 0x0F)) & 1) != 0; }

// Upper case only: 'a' gives -1 and ends a number.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kDigits[] = "0123456789ABCDEF";

// The text range 0x20 to 0x7D minus ':', which ends the text of a long frame.
bool textChar(unsigned char c) { return c >= 0x20 && c <= 0x7D && c != ':'; }

}  // namespace

// Example: 0x43 has an even low nibble (0011) and an odd high nibble (0100), so it becomes 0xC3;
// 0x41 has two odd nibbles and stays.
unsigned char withParity(unsigned char b) {
  // Flipping bit 7 changes the high nibble's parity: when the two nibbles
  // disagree the byte is odd and bit 7 evens it out.
  if (evenNibble(b) != evenNibble(b >> 4)) b ^= 0x80;
  return b;
}

bool evenParity(unsigned char b) { return evenNibble(b) == evenNibble(b >> 4); }

// Every one of the n characters must be a digit; n of 0 stores 0 and succeeds.
bool hexstrtoul(const char* text, std::uint32_t* out, unsigned n) {
  if (text == nullptr || out == nullptr || n > 8) return false;
  std::uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    const int d = hexValue(static_cast<unsigned char>(text[i]));
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  *out = v;
  return true;
}

// Stopping early is not an error: "1G" with n 3 stores 1 and leaves *pos on 'G'.
bool readHexField(const char** pos, std::uint32_t* out, unsigned n) {
  if (pos == nullptr || *pos == nullptr || n > 8) return false;
  std::uint32_t v = 0;
  const char* p = *pos;
  for (unsigned i = 0; i < n; ++i) {
    const int d = hexValue(static_cast<unsigned char>(*p));
    if (d < 0) break;
    v = (v << 4) | static_cast<std::uint32_t>(d);
    ++p;
  }
  *pos = p;
  if (out != nullptr) *out = v;
  return true;
}

void writeHex(std::uint32_t value, char* out, unsigned n) {
  // Fills from the right: 0x2A with n 3 gives "02A"; digits above n are dropped.
  for (unsigned i = 0; i < n; ++i) out[n - 1 - i] = kDigits[(value >> (4 * i)) & 0x0F];
}

std::size_t encodeShort(int lineMode, const unsigned char* frame, std::size_t length, unsigned char* out) {
  if (frame == nullptr || out == nullptr || length == 0 || length > kMaxShort) return 0;
  for (std::size_t i = 0; i < length; ++i) out[i] = lineMode > kLine7Bit ? withParity(frame[i]) : frame[i];
  return length;
}

LongFrame encodeLong(int format, int lineMode, unsigned char type, const char* text, std::size_t textLength,
                     const unsigned char* data, std::size_t dataLength, unsigned char* out) {
  LongFrame r;
  if (format == 0 || text == nullptr || textLength == 0 || textLength > kMaxText || dataLength > kMaxData ||
      (dataLength > 0 && data == nullptr) || out == nullptr) {
    return r;
  }
  for (std::size_t i = 0; i < textLength; ++i) {
    // A ':' would end the text early, a '^' would start a new frame and a
    // byte outside the text range would make the modem skip the frame.
    if (!textChar(static_cast<unsigned char>(text[i])) || text[i] == '^') return r;
  }
  const bool hex = format == kFormatHex || (format == kFormatByLine && lineMode < kLineBinary);
  if (hex) {
    // L counts start, type, three length digits, ':', two check digits and CR, nine bytes. Text
    // "AB" and one data byte give 13, sent as "00D".
    const std::size_t length = textLength + 2 * dataLength + 9;
    if (length > kMaxHexFrame) return r;
    std::size_t at = 0;
    out[at++] = kStart;
    out[at++] = type;
    writeHex(static_cast<std::uint32_t>(length), reinterpret_cast<char*>(out + at), 3);
    at += 3;
    std::memcpy(out + at, text, textLength);
    at += textLength;
    out[at++] = ':';
    for (std::size_t i = 0; i < dataLength; ++i) {
      writeHex(data[i], reinterpret_cast<char*>(out + at), 2);
      at += 2;
    }
    unsigned char check = 0;
    // The checksum runs from the start byte through the last data digit, before parity is added,
    // as the receiver's check_ does.
    for (std::size_t i = 0; i < at; ++i) check ^= out[i];
    writeHex(check, reinterpret_cast<char*>(out + at), 2);
    at += 2;
    out[at++] = kCR;
    // Parity goes on last, over every byte including the checksum digits and CR.
    if (lineMode > kLine7Bit) {
      for (std::size_t i = 0; i < at; ++i) out[i] = withParity(out[i]);
    }
    r.length = static_cast<std::uint16_t>(length);
    r.onLine = static_cast<std::uint16_t>(at);
    return r;
  }
  // Nine bytes are counted in L, but eight are written (start, 0x00, two length bytes, length
  // check, ':', check, CR), so onLine comes out one below L.
  const std::size_t length = textLength + dataLength + 9;
  if (length > kMaxBinaryFrame) return r;
  std::size_t at = 0;
  out[at++] = kStart;
  out[at++] = 0x00;
  out[at++] = static_cast<unsigned char>(length >> 8);
  out[at++] = static_cast<unsigned char>(length & 0xFF);
  // The length check XORs both length bytes with 0x5E, the start byte; L 0x0123 gives 0x01 ^ 0x23
  // ^ 0x5E = 0x7C. frameLengthCheck tests the same value.
  out[at++] = static_cast<unsigned char>((length >> 8) ^ (length & 0xFF) ^ 0x5E);
  std::memcpy(out + at, text, textLength);
  at += textLength;
  out[at++] = ':';
  if (dataLength > 0) std::memcpy(out + at, data, dataLength);
  at += dataLength;
  unsigned char check = 0;
  for (std::size_t i = 0; i < at; ++i) check ^= out[i];
  out[at++] = check;
  out[at++] = kCR;
  r.length = static_cast<std::uint16_t>(length);
  r.onLine = static_cast<std::uint16_t>(at);
  r.binary = true;
  return r;
}

// ---------------------------------------------------------------- receiver

void Receiver::restart(unsigned char byte) {
  sink_.stopWatchdog();
  checkOn_ = false;
  // Parity checking is set up again on each restart, because a binary frame turns it off.
  parityCheck_ = lineMode > kLine7Bit;
  restartRequested_ = false;
  kind_ = kIdle;
  position_ = 0;
  state_ = &Receiver::frameStart;
  if (byte != 0) frameStart(byte, false);
}

void Receiver::rxData(const unsigned char* bytes, std::size_t count, unsigned short flags) {
  // A restart asked for by the watchdog waits until the next delivery, so it runs in the same
  // place as all the others.
  if (restartRequested_) restart(0);
  if ((flags & (kFlagBreak | kFlagDsrOff)) != 0) sink_.lineBreak();
  if ((flags & (kFlagParity | kFlagOverrun)) != 0) {
    sink_.note("comport reports parity error or overrun, frame position", position_);
    // Parity or overrun flags reach the current state as an error; states that drop the frame
    // return 0 and the receiver goes idle.
    if (feed(0, true) == 0) restart(0);
  }
  for (std::size_t i = 0; bytes != nullptr && i < count; ++i) {
    unsigned char b = bytes[i];
    ++position_;
    if (parityCheck_) {
      if (!evenParity(b)) {
        // Only while idle in binary mode; inside a frame an odd byte is still treated as damage.
        if (b == kStart && lineMode == kLineBinary && kind_ == kIdle) {
          // Binary frames travel without parity, their start included:
          // between frames a bare '^' is a frame's start, not damage.
          frameStart(b, false);
          continue;
        }
        sink_.note("parity error in frame position", position_);
        if (feed(0, true) == 0) restart(b);
        continue;
      }
      // Bit 7 is removed only after the parity test, so the states see 7-bit characters.
      b &= 0x7F;
    }
    // check_ covers bytes from after the type up to the last data character. The type byte is not
    // XORed here, so frameType seeds check_ with it; checkOn_ is cleared once the data is
    // complete, so the check digits stay out.
    if (checkOn_) check_ ^= b;
    if (feed(b, false) == 0) restart(b);
  }
  // By position 5 the length has been read in both formats. No watchdog is set while skipping,
  // because the frame length is then unknown or no longer matters.
  if (linkUp && kind_ != kIdle && position_ >= 5 && state_ != &Receiver::frameSkipText &&
      state_ != &Receiver::frameSkip) {
    // Line time of what is still to come (one byte a millisecond at 9600),
    // plus the modem's margin.
    const std::int64_t left = static_cast<std::int64_t>(frameLength_) - position_;
    const std::uint32_t rate = baud == 0 ? 9600 : baud;
    // Example: L 100 at position 10 and 9600 baud leaves 90 ms, so the watchdog gets 590 ms; at
    // 19200 baud it gets 545 ms.
    const std::uint64_t lineMs = left > 0 ? static_cast<std::uint64_t>(left) * 9600u / rate : 0;
    sink_.startWatchdog(static_cast<std::uint32_t>(lineMs + intraMargin));
  }
}

// Everything but a clean '^' is ignored and 1 is returned, so an idle receiver never restarts
// itself.
int Receiver::frameStart(unsigned char b, bool error) {
  if (b == kStart && !error) {
    kind_ = kShort;
    position_ = 1;
    state_ = &Receiver::frameType;
  }
  return 1;
}

// The type picks the frame: '*' ack, '0' (or '%' in binary mode) hex long, 0x00 binary long, '?'
// '!' '#' '&' short, '~' protocol.
int Receiver::frameType(unsigned char b, bool error) {
  if (error) {
    state_ = &Receiver::frameSkipText;
    return 1;
  }
  type_ = b;
  if (b == '*') {
    state_ = &Receiver::ackNumber;
  } else if (b == '0' || (b == '%' && lineMode == kLineBinary)) {
    kind_ = kHex;
    pendingNibble_ = -1;
    check_ = static_cast<unsigned char>(kStart ^ b);
    checkOn_ = true;
    count_ = 0;
    dataLength_ = 0;
    frameLength_ = 0;
    state_ = &Receiver::frameLength;
  } else if (b == 0x00 && lineMode == kLineBinary) {
    kind_ = kBinary;
    check_ = kStart;
    checkOn_ = true;
    parityCheck_ = false;
    count_ = 0;
    dataLength_ = 0;
    frameLength_ = 0;
    state_ = &Receiver::frameLength2;
  } else if (b == '?' || b == '!' || b == '#' || b == '&') {
    state_ = &Receiver::frameEnd;
  } else if (b == '~' && lineMode == kLineBinary) {
    count_ = 0;
    state_ = &Receiver::protocol;
  } else if (b == kStart || b == kCR) {
    // A new start or CR right after '^' drops the frame; restart then offers the byte again.
    return 0;
  } else {
    state_ = &Receiver::frameSkipText;
  }
  return 1;
}

int Receiver::frameLength(unsigned char b, bool error) {
  const int d = error ? -1 : hexValue(b);
  if (d < 0) {
    if (!error && (b == kStart || b == kCR)) return 0;
    state_ = &Receiver::frameSkipText;
    return 1;
  }
  // Three hex digits, most significant first: "00D" builds 0, 0, 13.
  frameLength_ = static_cast<std::uint16_t>(frameLength_ * 16 + d);
  if (++count_ == 3) {
    count_ = 0;
    if (frameLength_ >= kMinFrame && frameLength_ <= kMaxHexFrame) {
      sink_.note("rxFrameLength - frameLength is", frameLength_);
      state_ = &Receiver::frameText;
    } else {
      state_ = &Receiver::frameSkipText;
    }
  }
  return 1;
}

int Receiver::frameLength2(unsigned char b, bool error) {
  if (error) {
    state_ = &Receiver::frameSkipText;
    return 1;
  }
  if (count_ == 0) {
    frameLength_ = b;
    count_ = 1;
    return 1;
  }
  // The length comes as a high byte and then a low byte.
  frameLength_ = static_cast<std::uint16_t>(frameLength_ * 256 + b);
  count_ = 0;
  state_ = frameLength_ >= kMinFrame && frameLength_ <= kMaxBinaryFrame ? &Receiver::frameLengthCheck
                                                                       : &Receiver::frameSkipText;
  return 1;
}

int Receiver::frameLengthCheck(unsigned char b, bool error) {
  const unsigned char expected =
      static_cast<unsigned char>((frameLength_ >> 8) ^ (frameLength_ & 0xFF) ^ kStart);
  state_ = !error && b == expected ? &Receiver::frameText : &Receiver::frameSkipText;
  return 1;
}

int Receiver::frameText(unsigned char b, bool error) {
  if (error) {
    state_ = &Receiver::frameSkipText;
    return 1;
  }
  if (b == kStart || b == kCR) return 0;
  if (b < 0x20 || b > 0x7D) {
    sink_.note("rxframeText - illegal character", b);
    state_ = &Receiver::frameSkipText;
    return 1;
  }
  if (b == ':') return endOfText();
  // The text may not reach into the nine framing bytes of L. The 255 cap keeps index 256 of text_
  // free for the terminator written in endOfText.
  if (count_ < frameLength_ - 9 && count_ <= 255) {
    text_[count_++] = static_cast<char>(b);
  } else {
    state_ = &Receiver::frameSkipText;
  }
  return 1;
}

int Receiver::endOfText() {
  text_[count_] = '\0';
  textLength_ = count_;
  // What L leaves after the text and framing is the data. L 13 with text "AB" leaves 2 hex
  // characters, which is one byte; an odd count in a hex frame is skipped.
  const int dataChars = static_cast<int>(frameLength_) - textLength_ - 9;
  if (textLength_ == 0 || dataChars < 0 || (kind_ == kHex && dataChars % 2 != 0)) {
    state_ = &Receiver::frameSkip;
    return 1;
  }
  const int length = kind_ == kHex ? dataChars / 2 : dataChars;
  if (length > static_cast<int>(kMaxData)) {
    sink_.note("rxFrameText - dataLength > maxRxData", length);
    state_ = &Receiver::frameSkip;
    return 1;
  }
  dataLength_ = static_cast<std::uint16_t>(length);
  count_ = 0;
  pendingNibble_ = -1;
  // With no data, the checksum ends at the ':', which was already XORed before this call.
  if (dataLength_ == 0) checkOn_ = false;
  state_ = &Receiver::frameData;
  return 1;
}

int Receiver::frameData(unsigned char b, bool error) {
  if (error) {
    state_ = &Receiver::frameSkip;
    return 1;
  }
  unsigned value = b;
  if (kind_ == kHex) {
    const int d = hexValue(b);
    if (d < 0) {
      if (b == kStart || b == kCR) return 0;
      state_ = &Receiver::frameSkip;
      return 1;
    }
    if (pendingNibble_ < 0) {
      pendingNibble_ = d;
      return 1;
    }
    // The first digit is the high nibble: "2A" gives 0x2A.
    value = static_cast<unsigned>(pendingNibble_ * 16 + d);
    pendingNibble_ = -1;
  }
  if (count_ < dataLength_) {
    data_[count_++] = static_cast<unsigned char>(value);
    if (count_ == dataLength_) checkOn_ = false;
    return 1;
  }
  // The value after the data is the checksum; in hex it arrives as two digits through the same
  // nibble path.
  state_ = value == check_ ? &Receiver::frameEnd : &Receiver::frameSkip;
  return 1;
}

int Receiver::frameSkipText(unsigned char b, bool error) {
  if (error || b == kStart || b == kCR) {
    sink_.note("rxFrameSkipText - stop skipping text because no ':' at frame position", position_);
    return 0;
  }
  // Text was damaged: wait for ':' and then skip the rest in frameSkip.
  if (b == ':') state_ = &Receiver::frameSkip;
  return 1;
}

int Receiver::frameSkip(unsigned char b, bool error) {
  if (error || b == kStart) return 0;
  if (b == kCR) {
    // A CR this far in means a whole damaged long frame went by; hex needs 10 positions and binary
    // 9, so the sink asks for that type again.
    if ((kind_ == kHex && position_ >= 10) || (kind_ == kBinary && position_ >= 9)) {
      sink_.repeatRequest(type_);
      return 0;
    }
  }
  return 1;
}

int Receiver::ackNumber(unsigned char b, bool error) {
  // An ack carries one character, '-', '0' or '1', kept in text_ for complete().
  if (!error && (b == '-' || b == '0' || b == '1')) {
    text_[0] = static_cast<char>(b);
    text_[1] = '\0';
    state_ = &Receiver::frameEnd;
    return 1;
  }
  if (!error && (b == kStart || b == kCR)) return 0;
  state_ = &Receiver::frameSkipText;
  return 1;
}

int Receiver::protocol(unsigned char b, bool error) {
  if (!error && textChar(b)) {
    text_[count_++] = static_cast<char>(b);
    // A protocol frame holds exactly two text characters, then expects CR.
    if (count_ == 2) {
      text_[2] = '\0';
      state_ = &Receiver::frameEnd;
    }
    return 1;
  }
  if (!error && (b == kStart || b == kCR)) return 0;
  state_ = &Receiver::frameSkipText;
  return 1;
}

int Receiver::frameEnd(unsigned char b, bool error) {
  if (error) {
    sink_.note("rxFrameEnd - received error", 1);
    return 0;
  }
  if (b == kCR) {
    complete();
    return 0;
  }
  if (b == kStart) return 0;
  // Anything but CR where the end was due: short frames skip to a ':', long frames skip to CR.
  state_ = kind_ == kShort ? &Receiver::frameSkipText : &Receiver::frameSkip;
  return 1;
}

void Receiver::complete() {
  // Binary frames are reported with type 'o' because their type byte is 0x00.
  if (kind_ == kHex || kind_ == kBinary) {
    sink_.longFrame(kind_ == kBinary ? 'o' : type_, text_.data(), textLength_, data_.data(), dataLength_);
  } else if (type_ == '*') {
    sink_.ackFrame(static_cast<unsigned char>(text_[0]));
  } else if (type_ == '~') {
    sink_.protocolFrame(text_.data());
  } else {
    sink_.shortFrame(type_);
  }
}

}  // namespace masc
