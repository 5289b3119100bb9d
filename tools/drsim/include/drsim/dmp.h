#pragma once
// DMP as the radio modem sees it on its serial line: frames with a station
// address, a one-letter command, an optional DLE-escaped data block and a
// one-byte XOR block check, and single control bytes between frames.
//
// This is the modem's own reading of the wire, kept apart from the
// driver's framing code so that the two check each other.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drsim {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kEnq = 0x05;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kWak = 0x13;
constexpr std::uint8_t kNak = 0x15;

constexpr std::size_t kMaxAddress = 10;
constexpr std::size_t kMaxData = 1024;

// Station addresses the modem knows.
constexpr const char* kModemAddress = "P.0";
constexpr const char* kGoAddress = "GO";

struct Frame {
  std::string address;  // 0 to 10 printable characters, not 'a' to 'z'
  char letter = 's';    // 'a' to 'z'
  Bytes data;           // a data block goes on the wire only when not empty

  std::string text() const { return std::string(data.begin(), data.end()); }
  bool operator==(const Frame&) const = default;
};

bool isControlByte(std::uint8_t b);
// "ACK", "NAK", ... or the byte in hex.
std::string controlName(std::uint8_t b);

// Why a frame cannot be encoded; empty when it can. Data longer than
// kMaxData is allowed on purpose: the simulator sends such frames to see
// them refused.
std::string frameProblem(const Frame& f);

// The wire bytes of a frame; nullopt when frameProblem names a problem.
std::optional<Bytes> encode(const Frame& f);

// The block check of a frame as encode computes it.
std::uint8_t blockCheck(const Frame& f);

// What the decoder found.
struct Decoded {
  enum class Kind {
    Frame,    // a frame whose block check matched
    Bad,      // a frame that broke (reason says how); frame holds what was read
    Control,  // a control byte between frames
    Junk,     // a byte between frames that is neither SOH nor a control byte
  };
  Kind kind = Kind::Junk;
  Frame frame;
  std::uint8_t byte = 0;  // Control and Junk
  std::string reason;     // Bad
};

// Byte-by-byte decoder. After a broken frame it skips the rest of that
// frame up to the next SOH, or until the caller reports a gap on the line,
// so one broken frame gives one Bad result.
class Decoder {
 public:
  // Takes one byte; a result when it completed something.
  std::optional<Decoded> push(std::uint8_t b);
  // The line was quiet for longer than a frame's bytes may pause: a frame
  // in progress is reported broken, and skipping ends.
  std::optional<Decoded> gap();
  // Inside a frame, or skipping the rest of a broken one.
  bool busy() const { return state_ != State::Idle; }

 private:
  enum class State { Idle, Header, HeaderDle, Data, DataDle, Check, Skip };
  Decoded broken(std::string reason, State next = State::Skip);
  void startFrame();
  void takeData(std::uint8_t b);

  State state_ = State::Idle;
  Frame frame_;
  bool haveLetter_ = false;
  bool oversize_ = false;
  std::uint8_t bcc_ = 0;
};

// Decodes a whole byte string (for tests and the fuzz-free checks here).
std::vector<Decoded> decodeAll(const Bytes& bytes);

// Printable form of bytes for logs: "41 10 42".
std::string hex(const Bytes& bytes);

}  // namespace drsim
