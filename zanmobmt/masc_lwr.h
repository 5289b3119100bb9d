#pragma once
// The lower MASC layer: the frames the driver writes to the modem, the
// software parity of 8-bit lines, the hexadecimal helpers the upper layer
// reads the modem's texts with, and the byte-by-byte receiver.
//
// Everything here is free of I/O: the writers fill a caller's buffer and
// the receiver reports what it recognised to a sink, so the same code runs
// in the driver (on its serializer), in the tests and in the fuzz targets.
#include <array>
#include <cstdint>
#include <cstddef>

namespace masc {

// Line modes: how the bytes of a frame travel.
constexpr int kLine7Bit = 0;     // MASC 1, the port adds and checks parity
constexpr int kLine8Bit = 1;     // MASC 1, the driver adds and checks parity
constexpr int kLineBinary = 2;   // MASC 2, binary data frames without parity

constexpr std::size_t kMaxText = 256;
constexpr std::size_t kMaxData = 560;
constexpr std::size_t kMaxShort = 256;
constexpr std::uint16_t kMaxHexFrame = 1150;    // 0x47E
constexpr std::uint16_t kMaxBinaryFrame = 824;  // 0x338
constexpr std::uint16_t kMinFrame = 10;
constexpr std::size_t kFrameBuffer = kMaxHexFrame;

constexpr unsigned char kStart = '^';
constexpr unsigned char kCR = 0x0D;

// Long-frame formats of the writer.
constexpr int kFormatHex = 1;
constexpr int kFormatByLine = 2;  // hexadecimal below kLineBinary, binary at it

// Even parity in bit 7: the byte with bit 7 set or cleared so that it holds
// an even number of one bits.
unsigned char withParity(unsigned char b);
// Whether the byte as received holds an even number of one bits.
bool evenParity(unsigned char b);

// Reads exactly n (1..8) characters '0'-'9'/'A'-'F' as a number; false for
// any other character, n above 8, or a null text or out.
bool hexstrtoul(const char* text, std::uint32_t* out, unsigned n);
// Reads up to n such characters from *pos, stops at the first other one,
// advances *pos past what it read and stores the value (0 when no digit was
// read) when out is given. False only for n above 8 (or a null position).
bool readHexField(const char** pos, std::uint32_t* out, unsigned n);
// Writes the low n digits of value, upper case, most significant first, no
// terminator.
void writeHex(std::uint32_t value, char* out, unsigned n);

// A short, acknowledgement or protocol frame as it goes on the line: the
// bytes unchanged in line mode 0, with parity in modes 1 and 2. Returns the
// length, 0 for an empty or too long frame.
std::size_t encodeShort(int lineMode, const unsigned char* frame, std::size_t length, unsigned char* out);

// A long frame into out (at least kFrameBuffer bytes). Returns the frame
// length L as announced (for the binary format one more than the bytes on
// the line, see onLine), 0 when refused: format 0, text empty or above 256
// characters, data above 560 bytes, or a frame above its format's maximum.
struct LongFrame {
  std::uint16_t length = 0;  // L; 0 refused
  std::uint16_t onLine = 0;  // bytes to write
  bool binary = false;
};
LongFrame encodeLong(int format, int lineMode, unsigned char type, const char* text, std::size_t textLength,
                     const unsigned char* data, std::size_t dataLength, unsigned char* out);

// What the receiver recognised.
class RxSink {
 public:
  virtual ~RxSink() = default;
  // A good long frame: type is the frame's type character, or 'o' for a
  // binary frame. text is terminated.
  virtual void longFrame(unsigned char type, const char* text, std::size_t textLength, const unsigned char* data,
                         std::size_t dataLength) = 0;
  virtual void ackFrame(unsigned char ack) = 0;
  // The two characters of a protocol frame, terminated.
  virtual void protocolFrame(const char* text) = 0;
  virtual void shortFrame(unsigned char type) = 0;
  // A long frame that was skipped after damage but ended: ask for it again.
  virtual void repeatRequest(unsigned char frameType) = 0;
  // A line break or a DSR drop.
  virtual void lineBreak() = 0;
  // The inter-character watchdog: (re)start with ms, or stop.
  virtual void startWatchdog(std::uint32_t ms) = 0;
  virtual void stopWatchdog() = 0;
  // Diagnostics for the trace.
  virtual void note(const char* /*what*/, int /*value*/) {}
};

// Line flags the port delivers instead of bytes.
constexpr unsigned short kFlagBreak = 1;
constexpr unsigned short kFlagDsrOff = 16;
constexpr unsigned short kFlagOverrun = 0x100;
constexpr unsigned short kFlagParity = 0x200;

class Receiver {
 public:
  explicit Receiver(RxSink& sink) : sink_(sink) { restart(0); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // The link's view the receiver works with; set by the owner.
  int lineMode = kLine7Bit;
  bool linkUp = false;          // the link state is at least "DTR on"
  std::uint32_t baud = 9600;
  std::uint32_t intraMargin = 500;

  // The watchdog fired, or the port was set up anew: the next delivery
  // starts from idle.
  void requestRestart() { restartRequested_ = true; }

  // One delivery of the port: bytes (flags 0) or line flags.
  void rxData(const unsigned char* bytes, std::size_t count, unsigned short flags);

  // Back to idle; a non-zero byte is offered to the idle state at once.
  void restart(unsigned char byte);

  enum Kind { kShort = 0, kHex = 1, kIdle = 2, kBinary = 3 };
  Kind kind() const { return kind_; }
  std::uint16_t position() const { return position_; }
  bool idle() const { return state_ == &Receiver::frameStart && kind_ == kIdle; }

 private:
  using State = int (Receiver::*)(unsigned char byte, bool error);
  int feed(unsigned char byte, bool error) { return (this->*state_)(byte, error); }

  int frameStart(unsigned char b, bool error);
  int frameType(unsigned char b, bool error);
  int frameLength(unsigned char b, bool error);
  int frameLength2(unsigned char b, bool error);
  int frameLengthCheck(unsigned char b, bool error);
  int frameText(unsigned char b, bool error);
  int frameSkipText(unsigned char b, bool error);
  int frameData(unsigned char b, bool error);
  int frameSkip(unsigned char b, bool error);
  int ackNumber(unsigned char b, bool error);
  int protocol(unsigned char b, bool error);
  int frameEnd(unsigned char b, bool error);

  int endOfText();
  void complete();

  RxSink& sink_;
  State state_ = &Receiver::frameStart;
  Kind kind_ = kIdle;
  unsigned char type_ = 0;
  std::uint16_t position_ = 0;
  std::uint16_t frameLength_ = 0;
  std::uint16_t count_ = 0;
  std::uint16_t textLength_ = 0;
  std::uint16_t dataLength_ = 0;
  int pendingNibble_ = -1;
  unsigned char check_ = 0;
  bool checkOn_ = false;
  bool parityCheck_ = false;
  bool restartRequested_ = false;
  std::array<char, kMaxText + 1> text_{};
  std::array<unsigned char, kMaxData> data_{};
};

}  // namespace masc
