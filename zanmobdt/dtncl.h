#pragma once
// The NCL link layer on the serial line: one SDU per frame, byte-stuffed,
// with a 16-bit sum. The encoder and the byte-by-byte receiver are kept
// free of the driver so that they can be checked on their own and fuzzed.
//
// SDU: class (1), length of the body (2, big-endian), tag (2, big-endian),
// body. Frame: SOH, the SDU escaped, the sum (high, low) escaped, EOT.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CTrace;
class Packet;

namespace ncl {

constexpr std::uint8_t NCL_SOH = 0x01;
constexpr std::uint8_t NCL_EOT = 0x04;
constexpr std::uint8_t NCL_DLE = 0x10;
constexpr std::uint8_t CLASS_CMND = 0x41;
constexpr std::uint8_t CLASS_EVENT = 0x42;
constexpr std::uint8_t CLASS_RESP = 0x43;
constexpr std::size_t kSduHeader = 5;  // class, length, tag

// Data SDUs from the gateway carry this byte in front of PPP data when the
// gateway marks its own texts apart.
constexpr std::uint8_t DT_MAGIC_BYTE = 0x1A;

inline bool mustEscape(std::uint8_t b) {
  return b == 0x01 || b == 0x04 || b == 0x10 || b == 0x11 || b == 0x13;
}

// Sum of the unescaped SDU bytes, modulo 65536.
std::uint16_t Checksum(const std::uint8_t* sdu, std::size_t n);

// The whole frame for one SDU, with `nulls` 0x00 bytes in front, written
// into `out` from its data start. False, with `out` emptied, when the frame
// would not fit one Packet: such an SDU is never cut.
bool EncodeFrame(const std::uint8_t* sdu, std::size_t n, std::uint16_t nulls, Packet& out);

// The process-wide tag counter: the next counted tag (1 first; after 0xFFFE
// comes 0x0100). Safe from any thread.
std::uint16_t NextTag();
// For tests: the value the next NextTag increments.
void SetTagCounter(std::uint16_t value);
// Reboot and flush always go with this tag.
constexpr std::uint16_t kFixedTag = 1;

// A received SDU, the header taken off: body points into the receiver's
// packet and stays valid until the sink returns.
struct Sdu {
  std::uint8_t sduClass = 0;
  std::uint16_t tag = 0;
  const std::uint8_t* body = nullptr;
  std::size_t length = 0;
};

// Why a frame was dropped.
enum class Drop {
  NoSoh,           // a chunk without SOH while idle
  Stray,           // a byte before any SOH (EOT, DLE or data)
  DoubleSoh,       // SOH inside a frame: the first one is dropped
  Empty,           // SOH EOT
  Short,           // fewer than two bytes before EOT (no room for the sum)
  BadFcs,          // the sum did not match
  LengthMismatch,  // the length field differs from the body's size
  Overlong,        // more bytes than one Packet holds before EOT
};
const char* DropName(Drop d);

class Receiver {
 public:
  struct Sink {
    virtual ~Sink() = default;
    // A good SDU; `packet` holds class, length, tag and body from its data
    // start. The sink may take the packet; otherwise it is freed.
    virtual void onSdu(const Sdu& sdu, std::unique_ptr<Packet>& packet) = 0;
    virtual void onDrop(Drop why) { (void)why; }
  };

  explicit Receiver(CTrace* trace = nullptr) : trace_(trace) {}
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // One chunk as the port delivered it; a frame left open continues with
  // the next chunk.
  void push(const std::uint8_t* bytes, std::size_t n, Sink& sink);
  // Forgets the frame under construction (a restart of the link).
  void reset();
  bool inFrame() const { return frame_ != nullptr || skipping_; }

 private:
  void finish(Sink& sink);
  void drop(Drop why, Sink& sink);

  CTrace* trace_;
  std::unique_ptr<Packet> frame_;  // under construction, none between frames
  std::uint16_t sum_ = 0;
  bool escape_ = false;
  bool skipping_ = false;  // an over-long frame: wait for the next SOH
};

}  // namespace ncl
