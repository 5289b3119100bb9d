/*
 * Builds and parses the frames of the modem line. hexFrame and binaryFrame produce the two long
 * frame forms, and evenParity and addParity set bit 7 for an eight-bit line. The Assembler takes
 * received bytes one at a time and returns a Frame each time one is complete or found bad. Hex and
 * short frames are collected in the text state with bit 7 stripped and optionally checked, while a
 * 0x00 after '^' switches to the binary states, which count raw bytes by the length in the head.
 * Frame::describe gives the text the simulator logs and matches against.
 */
#include "mtsim/wire.h"

#include <bitset>
#include <cstdio>

namespace mtsim {

namespace {
// The longest text frame kept before it is given up as too long; binary frames are bounded
// separately, to 824 by their head.
constexpr std::size_t kLongest = 1200;

// Accepts upper-case digits only; anything else, lower case included, gives -1.
int digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the most significant digit first, one nibble of v each, so only the low 4*digits bits
// show: 12 with 3 digits gives "00C".
void putHex(Bytes& out, unsigned v, int digits) {
  static const char* d = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(d[(v >> (4 * i)) & 15]));
}
}  // namespace

bool isEven(std::uint8_t b) { return std::bitset<8>(b).count() % 2 == 0; }

// Sets bit 7 so that the byte holds an even number of ones, whatever bit 7 was before: 'A' (0x41)
// has two ones and stays, while 'C' (0x43) has three and becomes 0xC3.
std::uint8_t evenParity(std::uint8_t b) {
  const std::uint8_t low = b & 0x7F;
  return isEven(low) ? low : static_cast<std::uint8_t>(low | 0x80);
}

void addParity(Bytes& b, std::size_t from, std::size_t to) {
  // Stops at whichever comes first, to or the end.
  for (std::size_t i = from; i < b.size() && i < to; ++i) b[i] = evenParity(b[i]);
}

std::string hex(const Bytes& b) {
  std::string s;
  char two[4];
  for (auto c : b) {
    std::snprintf(two, sizeof two, "%02X", c);
    s += two;
  }
  return s;
}

// The layout is '^', type, three hex length digits, text, ':', data as two hex digits per byte,
// two check digits, then '\r'. The length counts the whole frame, which is 9 plus the text plus
// twice the data, so "T" without data gives 10 and starts "^000AT:".
Bytes hexFrame(char type, const std::string& text, const Bytes& data) {
  Bytes f = {'^', static_cast<std::uint8_t>(type)};
  putHex(f, static_cast<unsigned>(text.size() + 2 * data.size() + 9), 3);
  f.insert(f.end(), text.begin(), text.end());
  f.push_back(':');
  for (auto b : data) putHex(f, b, 2);
  // The check XORs every byte from '^' through the last data digit.
  std::uint8_t x = 0;
  for (auto b : f) x ^= b;
  putHex(f, x, 2);
  f.push_back('\r');
  return f;
}

// The layout is '^', 0x00, length high and low, a head check of both length bytes XOR '^', text,
// ':', raw data, an XOR check, then '\r'. The frame has text+data+8 bytes while the length holds
// one more: "AB" with four data bytes is 14 bytes carrying 15, and the Assembler ends the frame at
// length minus 1.
Bytes binaryFrame(const std::string& text, const Bytes& data) {
  const std::size_t length = text.size() + data.size() + 9;
  Bytes f = {'^', 0x00, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  f.push_back(static_cast<std::uint8_t>(f[2] ^ f[3] ^ '^'));
  f.insert(f.end(), text.begin(), text.end());
  f.push_back(':');
  f.insert(f.end(), data.begin(), data.end());
  // The check covers every byte before it, the head included.
  std::uint8_t x = 0;
  for (auto b : f) x ^= b;
  f.push_back(x);
  f.push_back('\r');
  return f;
}

std::string Frame::describe() const {
  switch (kind) {
    case Kind::Short: return std::string("short '") + type + "'";
    case Kind::Ack: return std::string("ack '") + ack + "'";
    case Kind::Protocol: return "protocol '" + text + "'";
    case Kind::Long:
      return std::string("frame '") + type + "' \"" + text + "\"" +
             (data.empty() ? "" : " " + std::to_string(data.size()) + " bytes");
    case Kind::Binary:
      return "binary \"" + text + "\"" + (data.empty() ? "" : " " + std::to_string(data.size()) + " bytes");
    case Kind::Bad: return "bad frame (" + why + ")";
  }
  return "?";
}

// Returns a frame only on the byte that completes or spoils one, and nothing otherwise. Bytes
// outside a frame are dropped until the next '^'.
std::optional<Frame> Assembler::push(std::uint8_t raw, bool checkParity) {
  switch (state_) {
    case State::Idle:
      if ((raw & 0x7F) == '^') {
        buf_.assign(1, '^');
        parityBad_ = false;
        // Records whether the sender set parity on the start byte. The finished frame reports this
        // as withParity, and the simulator takes its line kind from the init's.
        startParity_ = (raw & 0x80) != 0;
        state_ = State::Type;
      }
      return std::nullopt;
    case State::Type:
      // A 0x00 type byte marks a binary frame; any other byte is a hex type and is handled by the
      // text state from this byte on.
      if (raw == 0x00) {
        buf_.push_back(0x00);
        state_ = State::BinaryHead;
        return std::nullopt;
      }
      state_ = State::Text;
      [[fallthrough]];
    case State::Text: {
      // The type byte is checked too, having fallen through. A parity error is kept until '\r', so
      // the frame is still consumed whole.
      if (checkParity && !isEven(raw)) parityBad_ = true;
      const std::uint8_t c = raw & 0x7F;
      if (c == '^') {  // a new frame starts: the old one is lost
        Frame bad;
        bad.why = "'^' inside a frame";
        buf_.assign(1, '^');
        parityBad_ = false;
        startParity_ = (raw & 0x80) != 0;
        state_ = State::Type;
        return bad;
      }
      buf_.push_back(c);
      if (c == '\r') return finishText();
      if (buf_.size() > kLongest) {
        state_ = State::Idle;
        Frame bad;
        bad.why = "too long";
        return bad;
      }
      return std::nullopt;
    }
    case State::BinaryHead:
      buf_.push_back(raw);
      if (buf_.size() == 5) {
        // A head check mismatch, or a length outside 10 to 824, drops back to Idle.
        binaryLength_ = static_cast<std::size_t>(buf_[2]) << 8 | buf_[3];
        if (buf_[4] != (buf_[2] ^ buf_[3] ^ '^') || binaryLength_ < 10 || binaryLength_ > 824) {
          state_ = State::Idle;
          Frame bad;
          bad.why = "binary length";
          return bad;
        }
        state_ = State::BinaryBody;
      }
      return std::nullopt;
    case State::BinaryBody:
      // Body bytes are raw, with parity bit included, and '^' or '\r' here has no special meaning.
      buf_.push_back(raw);
      if (buf_.size() == binaryLength_ - 1) return finishBinary();
      return std::nullopt;
  }
  return std::nullopt;
}

// Tests run in order, and the first failure is named in why. Parity comes first. Then short forms
// are chosen by size: 3 for any type, 4 with '*' for an ack, 5 with '~' for a protocol frame.
// Otherwise the frame must be a long frame of type '0' or '%', at least 10 bytes, whose three
// length digits equal its size, with a nonempty text before ':', an even count of data digits, and
// a check matching the XOR.
std::optional<Frame> Assembler::finishText() {
  state_ = State::Idle;
  Frame f;
  f.withParity = startParity_;
  if (parityBad_) {
    f.why = "parity";
    return f;
  }
  const Bytes& b = buf_;
  if (b.size() == 3) {
    f.kind = Frame::Kind::Short;
    f.type = static_cast<char>(b[1]);
    return f;
  }
  if (b.size() == 4 && b[1] == '*') {
    f.kind = Frame::Kind::Ack;
    f.ack = static_cast<char>(b[2]);
    return f;
  }
  if (b.size() == 5 && b[1] == '~') {
    f.kind = Frame::Kind::Protocol;
    f.text.assign(b.begin() + 2, b.begin() + 4);
    return f;
  }
  if (b[1] != '0' && b[1] != '%') {
    f.why = "unknown frame";
    return f;
  }
  if (b.size() < 10) {
    f.why = "short long frame";
    return f;
  }
  int length = 0;
  for (int i = 2; i < 5; ++i) {
    const int d = digit(b[static_cast<std::size_t>(i)]);
    if (d < 0) {
      f.why = "length digits";
      return f;
    }
    length = length * 16 + d;
  }
  if (static_cast<std::size_t>(length) != b.size()) {
    f.why = "length " + std::to_string(length) + " of " + std::to_string(b.size());
    return f;
  }
  std::size_t colon = 5;
  while (colon < b.size() && b[colon] != ':') ++colon;
  if (colon == b.size() || colon == 5) {
    f.why = "no text";
    return f;
  }
  // dataEnd indexes the first check digit, and '\r' follows the two digits.
  const std::size_t dataEnd = b.size() - 3;
  if ((dataEnd - colon - 1) % 2 != 0) {
    f.why = "odd data digits";
    return f;
  }
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < dataEnd; ++i) x ^= b[i];
  const int h = digit(b[dataEnd]), l = digit(b[dataEnd + 1]);
  if (h < 0 || l < 0 || x != h * 16 + l) {
    f.why = "check";
    return f;
  }
  for (std::size_t i = colon + 1; i < dataEnd; i += 2) {
    const int dh = digit(b[i]), dl = digit(b[i + 1]);
    if (dh < 0 || dl < 0) {
      f.why = "data digits";
      return f;
    }
    f.data.push_back(static_cast<std::uint8_t>(dh * 16 + dl));
  }
  f.kind = Frame::Kind::Long;
  f.type = static_cast<char>(b[1]);
  f.text.assign(b.begin() + 5, b.begin() + static_cast<std::ptrdiff_t>(colon));
  return f;
}

// The frame is complete by count, so its last byte must be '\r' and the one before it the XOR of
// all earlier bytes.
std::optional<Frame> Assembler::finishBinary() {
  state_ = State::Idle;
  Frame f;
  f.withParity = startParity_;
  const Bytes& b = buf_;
  if (b.back() != '\r') {
    f.why = "binary end";
    return f;
  }
  std::uint8_t x = 0;
  for (std::size_t i = 0; i + 2 < b.size(); ++i) x ^= b[i];
  if (x != b[b.size() - 2]) {
    f.why = "binary check";
    return f;
  }
  std::size_t colon = 5;
  while (colon < b.size() - 2 && b[colon] != ':') ++colon;
  if (colon >= b.size() - 2 || colon == 5) {
    f.why = "binary text";
    return f;
  }
  f.kind = Frame::Kind::Binary;
  f.type = 'o';
  f.text.assign(b.begin() + 5, b.begin() + static_cast<std::ptrdiff_t>(colon));
  f.data.assign(b.begin() + static_cast<std::ptrdiff_t>(colon) + 1, b.end() - 2);
  return f;
}

}  // namespace mtsim
