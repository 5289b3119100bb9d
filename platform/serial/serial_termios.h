#pragma once
// The termios side of a serial device, kept apart because the kernel's
// termios2 (any 32-bit baud rate) cannot share a translation unit with the C
// library's termios.
#include <cstdint>

#include "plat/serial.h"

namespace plat::detail {

// What termios holds of the line settings.
struct LineSettings {
  std::uint32_t baud = 9600;
  std::uint8_t byteSize = 8;
  bool parityEnable = false;
  bool parityOdd = false;
  bool parityStick = false;  // mark or space (CMSPAR)
  bool twoStopBits = false;  // 1.5 with 5 data bits
  bool rtsCtsFlow = false;
  bool xonOutput = false;    // IXON
  bool xonInput = false;     // IXOFF
  bool parityCheck = false;  // INPCK
  char xonChar = 0x11;
  char xoffChar = 0x13;
};

// Each returns 0 or an errno value.
int termiosGet(int fd, LineSettings& out);
int termiosSet(int fd, const LineSettings& in);
// Raw bytes both ways (no software flow control until the settings ask for
// it), receiver on, modem lines ignored for I/O (the port
// watches them itself), lines dropped on the last close.
int termiosMakeRaw(int fd);
int termiosFlush(int fd, bool input, bool output);

// The settings record and termios. dcbToLine assumes a validated record.
// lineToDcb starts from the record last set (the fields termios has no
// place for) and overlays what termios reports; on a pseudo-terminal the
// kernel forces 8 bits without parity, so byte size and parity come from the
// record there.
DWORD validateDcb(const DCB& dcb);
LineSettings dcbToLine(const DCB& dcb);
DCB lineToDcb(const LineSettings& line, const DCB& lastSet, bool pseudoTerminal);

}  // namespace plat::detail

namespace plat::detail {
// Suspends (false) or resumes (true) output as XOFF/XON received would.
int termiosFlow(int fd, bool on);
}  // namespace plat::detail
