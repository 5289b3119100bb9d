#pragma once
// The modem's side of the MASC line, written from the wire format: frame
// building, even parity by bit count, and an assembler that cuts the
// driver's bytes into frames.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mtsim {

using Bytes = std::vector<std::uint8_t>;

// The byte with bit 7 chosen so that it holds an even number of ones.
std::uint8_t evenParity(std::uint8_t b);
bool isEven(std::uint8_t b);

// "^" type LLL text ":" hex data check CR, without parity.
Bytes hexFrame(char type, const std::string& text, const Bytes& data);
// "^" 0x00 Lh Ll Lcheck text ":" data check CR. The length field holds
// the frame's size on the wire plus one.
Bytes binaryFrame(const std::string& text, const Bytes& data);
// Parity on bytes [from, to) (to beyond the end: up to the end).
void addParity(Bytes& b, std::size_t from = 0, std::size_t to = static_cast<std::size_t>(-1));

std::string hex(const Bytes& b);

// One frame from the driver.
struct Frame {
  enum class Kind { Short, Ack, Protocol, Long, Binary, Bad };
  Kind kind = Kind::Bad;
  char type = 0;     // short: its character; long: '0' or '%'
  char ack = 0;      // Ack: the character
  std::string text;  // long frames, protocol frames
  Bytes data;
  std::string why;   // Bad: what was wrong
  bool withParity = false;  // the start came with bit 7 set (an 8-bit line)
  std::string describe() const;
};

class Assembler {
 public:
  // checkParity: bytes outside binary frames must be even.
  std::optional<Frame> push(std::uint8_t b, bool checkParity);
  bool busy() const { return state_ != State::Idle; }
  void reset() { state_ = State::Idle; }

 private:
  enum class State { Idle, Type, BinaryHead, BinaryBody, Text };
  std::optional<Frame> finishText();
  std::optional<Frame> finishBinary();
  State state_ = State::Idle;
  Bytes buf_;
  bool parityBad_ = false;
  bool startParity_ = false;
  std::size_t binaryLength_ = 0;
};

}  // namespace mtsim
