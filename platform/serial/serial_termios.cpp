// Only the kernel's headers here: struct termios2 and the C library's
// struct termios cannot meet in one translation unit.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>

#include "serial_termios.h"

// Declared here directly so that no C library header is needed next to the kernel's termbits; each
// call below passes a termios2 request through the variadic argument.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace plat::detail {
namespace {

// Standard rates go in as their speed codes, so that programs reading the
// settings with the C library (stty) see them; any other rate as BOTHER.
struct SpeedCode {
  std::uint32_t baud;
  unsigned code;
};
// Looked up by exact rate: 115200 yields B115200, while a rate such as 250000 matches no entry and
// becomes BOTHER, with the rate itself carried in c_ospeed and c_ispeed.
constexpr SpeedCode kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

unsigned speedCode(std::uint32_t baud) {
  for (const auto& s : kSpeeds) {
    if (s.baud == baud) return s.code;
  }
  // BOTHER makes the kernel take the rate from the speed fields that termiosSet fills beside the
  // code.
  return BOTHER;
}

}  // namespace

int termiosGet(int fd, LineSettings& out) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  // The rate is read from c_ospeed alone; termiosSet always writes the same value to c_ispeed.
  out.baud = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5: out.byteSize = 5; break;
    case CS6: out.byteSize = 6; break;
    case CS7: out.byteSize = 7; break;
    // CSIZE is a two-bit field, so after the three cases only CS8 is left.
    default: out.byteSize = 8; break;
  }
  out.parityEnable = (t.c_cflag & PARENB) != 0;
  out.parityOdd = (t.c_cflag & PARODD) != 0;
  // With PARENB and CMSPAR set, PARODD selects mark and its absence selects space, the same
  // pairing dcbToLine and lineToDcb use.
  out.parityStick = (t.c_cflag & CMSPAR) != 0;
  out.twoStopBits = (t.c_cflag & CSTOPB) != 0;
  out.rtsCtsFlow = (t.c_cflag & CRTSCTS) != 0;
  out.xonOutput = (t.c_iflag & IXON) != 0;
  out.xonInput = (t.c_iflag & IXOFF) != 0;
  out.parityCheck = (t.c_iflag & INPCK) != 0;
  out.xonChar = static_cast<char>(t.c_cc[VSTART]);
  out.xoffChar = static_cast<char>(t.c_cc[VSTOP]);
  return 0;
}

int termiosSet(int fd, const LineSettings& in) {
  struct termios2 t;
  // The current settings are read first so that every flag not touched here, such as output
  // processing, local modes and the VMIN/VTIME from termiosMakeRaw, is written back unchanged.
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  // Clears both the output code (CBAUD) and the input code stored IBSHIFT bits above it, so no
  // bits of an earlier rate survive.
  t.c_cflag &= ~(CBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | (CBAUD << IBSHIFT));
  const unsigned code = speedCode(in.baud);
  // The same code goes into both halves so input and output run at one rate: 9600 sets B9600
  // twice, and 250000 sets BOTHER twice.
  t.c_cflag |= code | (code << IBSHIFT);
  t.c_ospeed = in.baud;
  t.c_ispeed = in.baud;
  switch (in.byteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    // Any byteSize other than 5, 6 or 7, including 0, becomes 8.
    default: t.c_cflag |= CS8; break;
  }
  if (in.parityEnable) t.c_cflag |= PARENB;
  if (in.parityOdd) t.c_cflag |= PARODD;
  if (in.parityStick) t.c_cflag |= CMSPAR;
  if (in.twoStopBits) t.c_cflag |= CSTOPB;
  if (in.rtsCtsFlow) t.c_cflag |= CRTSCTS;
  // IXANY is cleared as well, so only the VSTART character restarts suspended output, never just
  // any byte.
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  if (in.xonOutput) t.c_iflag |= IXON;
  if (in.xonInput) t.c_iflag |= IXOFF;
  if (in.parityCheck) t.c_iflag |= INPCK;
  t.c_cc[VSTART] = static_cast<cc_t>(in.xonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(in.xoffChar);
  // A single TCSETS2 applies every change at once, without waiting for queued output to drain.
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

int termiosMakeRaw(int fd) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  // Input bytes arrive untranslated: no CR/NL mapping, stripping or break handling, and no
  // software flow control.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL | IUCLC);
  t.c_oflag &= ~OPOST;
  // No echo, no line editing and no signal characters.
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CLOCAL makes I/O ignore the carrier line, and HUPCL lowers the modem lines on the last close.
  t.c_cflag |= CREAD | CLOCAL | HUPCL;
  // With the device non-blocking, VMIN 1 makes an empty queue EAGAIN and
  // keeps a read of 0 for a hang-up.
  t.c_cc[VMIN] = 1;
  // No inter-byte timer: a read returns as soon as one byte is there.
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

int termiosFlush(int fd, bool input, bool output) {
  if (!input && !output) return 0;
  // Both flags select TCIOFLUSH and a single flag selects its own queue; with neither, the
  // function has already returned.
  unsigned long which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
  if (ioctl(fd, TCFLSH, which) != 0) return errno;
  return 0;
}

int termiosFlow(int fd, bool on) {
  // Neither request sends a flow character; they only stop or restart this side's output.
  if (ioctl(fd, TCXONC, on ? TCOON : TCOOFF) != 0) return errno;
  return 0;
}

// Returns ERROR_INVALID_PARAMETER for the first rule broken, else 0. The stop-bit rules (1.5 only
// with 5 data bits, 2 never with 5) let the single CSTOPB flag stand for both.
DWORD validateDcb(const DCB& dcb) {
  if (dcb.BaudRate == 0) return ERROR_INVALID_PARAMETER;
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return ERROR_INVALID_PARAMETER;
  if (dcb.Parity > SPACEPARITY) return ERROR_INVALID_PARAMETER;
  if (dcb.StopBits > TWOSTOPBITS) return ERROR_INVALID_PARAMETER;
  if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) return ERROR_INVALID_PARAMETER;
  if (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5) return ERROR_INVALID_PARAMETER;
  if (dcb.fRtsControl == RTS_CONTROL_TOGGLE) return ERROR_INVALID_PARAMETER;
  if (dcb.fDtrControl > DTR_CONTROL_HANDSHAKE) return ERROR_INVALID_PARAMETER;
  return 0;
}

// Mark becomes odd plus stick and space becomes even plus stick; MARKPARITY, for example, sets
// parityEnable, parityOdd and parityStick.
LineSettings dcbToLine(const DCB& dcb) {
  LineSettings l;
  l.baud = dcb.BaudRate;
  l.byteSize = dcb.ByteSize;
  l.parityEnable = dcb.Parity != NOPARITY;
  l.parityOdd = dcb.Parity == ODDPARITY || dcb.Parity == MARKPARITY;
  l.parityStick = dcb.Parity == MARKPARITY || dcb.Parity == SPACEPARITY;
  l.twoStopBits = dcb.StopBits != ONESTOPBIT;
  // Either half of hardware flow turns on the single CRTSCTS switch.
  l.rtsCtsFlow = dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
  l.xonOutput = dcb.fOutX;
  l.xonInput = dcb.fInX;
  l.parityCheck = dcb.fParity;
  l.xonChar = dcb.XonChar;
  l.xoffChar = dcb.XoffChar;
  return l;
}

DCB lineToDcb(const LineSettings& line, const DCB& lastSet, bool pseudoTerminal) {
  DCB d = lastSet;
  d.DCBlength = sizeof(DCB);
  d.BaudRate = line.baud;
  if (!pseudoTerminal) {
    d.ByteSize = line.byteSize;
    if (!line.parityEnable) d.Parity = NOPARITY;
    else if (line.parityStick) d.Parity = line.parityOdd ? MARKPARITY : SPACEPARITY;
    else d.Parity = line.parityOdd ? ODDPARITY : EVENPARITY;
  }
  // Uses d.ByteSize as already overlaid, so a record of 5 bits and 1.5 stop bits reads back as
  // ONE5STOPBITS.
  if (!line.twoStopBits) d.StopBits = ONESTOPBIT;
  else d.StopBits = d.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  // Hardware flow: termios has one switch for both directions; keep the
  // record's split when it agrees with the switch.
  bool recordFlow = lastSet.fOutxCtsFlow || lastSet.fRtsControl == RTS_CONTROL_HANDSHAKE;
  // A record with only fOutxCtsFlow set and CRTSCTS reported on agrees, so fRtsControl keeps its
  // value; if termios reports flow off, both halves are rewritten and RTS goes back to
  // RTS_CONTROL_ENABLE.
  if (recordFlow != line.rtsCtsFlow) {
    d.fOutxCtsFlow = line.rtsCtsFlow;
    d.fRtsControl = line.rtsCtsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  }
  d.fOutX = line.xonOutput;
  d.fInX = line.xonInput;
  d.fParity = line.parityCheck;
  d.XonChar = line.xonChar;
  d.XoffChar = line.xoffChar;
  return d;
}

}  // namespace plat::detail
