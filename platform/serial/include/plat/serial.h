#pragma once
// Serial devices on termios: real ttys and pseudo-terminals, driven the way
// the system drives a communications port (settings record, time-outs, port
// events, modem lines). Every call returns a Win32 error number (0 success).
//
// A pseudo-terminal has no modem-control lines; its device gets a
// SimulatedLine (plat/simline.h) that stands in for them, and for the byte
// size and parity that the kernel does not keep on a pseudo-terminal.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "plat/types.h"
#include "plat/winconst.h"

namespace plat {

class SimulatedLine;

// The serial settings record. The system copies it as a 28-byte block, so
// the layout is fixed.
struct DCB {
  DWORD DCBlength = sizeof(DCB);
  DWORD BaudRate = 0;
  DWORD fBinary : 1;
  DWORD fParity : 1;          // parity checking on input
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;     // kept, not enforced: termios has no DSR flow
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;  // kept, not enforced
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;    // kept, not enforced
  DWORD fDummy2 : 17;
  WORD wReserved = 0;
  WORD XonLim = 0;
  WORD XoffLim = 0;
  BYTE ByteSize = 8;
  BYTE Parity = NOPARITY;
  BYTE StopBits = ONESTOPBIT;
  char XonChar = 0x11;
  char XoffChar = 0x13;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  WORD wReserved1 = 0;

  DCB()
      : fBinary(1), fParity(0), fOutxCtsFlow(0), fOutxDsrFlow(0), fDtrControl(DTR_CONTROL_ENABLE),
        fDsrSensitivity(0), fTXContinueOnXoff(0), fOutX(0), fInX(0), fErrorChar(0), fNull(0),
        fRtsControl(RTS_CONTROL_ENABLE), fAbortOnError(0), fDummy2(0) {}
};
static_assert(sizeof(DCB) == 28, "the settings record is copied as 28 bytes");

// Time-outs in milliseconds. Reads: see SerialDevice::read. Writes: a write
// of n bytes ends after WriteTotalTimeoutMultiplier * n +
// WriteTotalTimeoutConstant ms; both 0 means no time-out.
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout = 0;
  DWORD ReadTotalTimeoutMultiplier = 0;
  DWORD ReadTotalTimeoutConstant = 0;
  DWORD WriteTotalTimeoutMultiplier = 0;
  DWORD WriteTotalTimeoutConstant = 0;
};

// Queue counts returned with the error flags.
struct COMSTAT {
  DWORD cbInQue = 0;
  DWORD cbOutQue = 0;
};

// What tells a device apart from one that later took its path. A real
// port is known by its device number: the same port plugged in again gets
// it back. A pseudo-terminal's number is handed to the next terminal opened
// anywhere on the machine as soon as the last holder of the old one let go,
// so it is known by its node's creation time as well.
struct DeviceIdentity {
  bool known = false;
  bool pty = false;
  std::uint64_t rdev = 0;
  std::uint64_t ino = 0;
  std::int64_t createdSec = 0;
  std::int64_t createdNsec = 0;

  // Whether other is the device this one was taken from.
  bool sameDevice(const DeviceIdentity& other) const;
  // The device a path leads to now (its links followed); unknown when the
  // path leads to no device.
  static DeviceIdentity of(const std::string& path);
};

class SerialDevice {
 public:
  // Opens a terminal device by path for reading and writing, exclusively:
  // a second open of the same device fails with ERROR_ACCESS_DENIED. A path
  // that is not a terminal is refused (ERROR_FILE_NOT_FOUND), so a settings
  // file cannot point the system at an ordinary file. The device is put in
  // raw mode; its other settings stay as they were.
  static std::unique_ptr<SerialDevice> open(const std::string& path, DWORD* error);
  // The same, for one device only: a device at the path that is not the
  // expected one is neither locked nor changed, and the open fails with
  // ERROR_FILE_NOT_FOUND (the device looked for is not there).
  static std::unique_ptr<SerialDevice> open(const std::string& path, DWORD* error, const DeviceIdentity& expected);

  // Closes the device: DTR and RTS drop, as when a port is closed, and the
  // exclusive open ends with it. No other
  // thread may still be inside a call (stop them with stopIo first).
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  const std::string& path() const { return path_; }
  // The device opened, as it was when opened.
  const DeviceIdentity& identity() const { return identity_; }
  // Null on a real tty.
  const std::shared_ptr<SimulatedLine>& simulatedLine() const { return line_; }

  // Settings. setState validates the whole record first and changes nothing
  // on ERROR_INVALID_PARAMETER (baud 0, byte size outside 5..8, unknown
  // parity or stop bits, 1.5 stop bits with more than 5 data bits, two with
  // 5, RTS toggle). Any 32-bit baud rate the driver accepts can be set.
  DWORD getState(DCB& dcb);
  DWORD setState(const DCB& dcb);
  DWORD getTimeouts(COMMTIMEOUTS& t);
  DWORD setTimeouts(const COMMTIMEOUTS& t);

  // Port events. setMask while a waitEvent is pending ends that wait with
  // events 0, as clearing the mask does.
  DWORD setMask(DWORD mask);
  DWORD getMask(DWORD& mask);
  // Waits for an event of the mask: EV_RXCHAR while input is queued, the
  // modem lines' changes, EV_BREAK and EV_ERR. Returns 0 with the events
  // (0 when the mask was changed), ERROR_INVALID_PARAMETER with an empty
  // mask, ERROR_OPERATION_ABORTED when cancelled, ERROR_INVALID_HANDLE when
  // the device went away (the far side of a pseudo-terminal closed, a
  // device unplugged). Only one wait at a time.
  DWORD waitEvent(DWORD& events);

  // Reads with the read time-outs: ReadIntervalTimeout MAXDWORD with both
  // totals 0 returns what is queued at once; otherwise up to n bytes within
  // the total time-out (multiplier * n + constant, 0 none) and the interval
  // time-out between bytes (0 none). A time-out is no error.
  DWORD read(BYTE* data, DWORD n, DWORD& got);
  // Writes with the write time-outs; when the time-out passes the call
  // succeeds with fewer bytes written.
  DWORD write(const BYTE* data, DWORD n, DWORD& written);

  // The line errors (CE_*) since the last call, cleared by the call, and the
  // queue counts.
  DWORD clearError(DWORD& errors, COMSTAT* stat);
  // Takes what the input queue holds now, up to n bytes, without waiting
  // and whatever the read time-outs say: one system call for a reader that
  // was told by waitEvent that input is there.
  DWORD readQueued(BYTE* data, DWORD n, DWORD& got);
  // SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK, CLRBREAK, SETXON, SETXOFF.
  DWORD escape(DWORD function);
  DWORD setBreak() { return escape(SETBREAK); }
  DWORD clearBreak() { return escape(CLRBREAK); }
  // MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON.
  DWORD getModemStatus(DWORD& status);
  // PURGE_TXABORT / PURGE_RXABORT end a pending write / read;
  // PURGE_TXCLEAR / PURGE_RXCLEAR drop the queued bytes.
  DWORD purge(DWORD flags);

  // Sees every byte taken from the input: what read and readQueued return
  // and what purge(PURGE_RXCLEAR) drops, on the thread that takes it, with
  // no lock of the device held. For an owner that hands the device on but
  // must still know what the far side said (a modem's result once a call
  // ended). Null removes it.
  using InputTap = std::function<void(const BYTE* data, DWORD n)>;
  void setInputTap(InputTap tap);

  // Ends every pending wait, read and write with ERROR_OPERATION_ABORTED.
  void cancelIo();
  // Like cancelIo, and every later wait, read or write fails the same way at
  // once: for an owner that is closing the port while its threads may still
  // be on their way into a call.
  void stopIo();

 private:
  friend class SimulatedLine;
  SerialDevice(std::string path, int fd);
  // Called by the simulated line with its lock held.
  void lineEvent(DWORD events, DWORD errors);
  DWORD pollModemChanges();
  DWORD applyModemLine(DWORD function);
  // Waits on an epoll set of the device and a wake event until something
  // is ready or the deadline passes (0: none); *fdReady tells whether the
  // device was. Returns 0, or ERROR_INVALID_HANDLE when the device hung up.
  DWORD waitReady(int epoll, int wakeFd, std::uint64_t deadline, bool* fdReady);

  const std::string path_;
  int fd_;
  DeviceIdentity identity_;
  int waitWake_ = -1;
  int readWake_ = -1;
  int writeWake_ = -1;
  // One epoll set per kind of wait: a terminal's poll flushes its pending
  // input work each time it finds nothing, which an epoll set only does
  // when woken.
  int waitEpoll_ = -1;
  int readEpoll_ = -1;
  int writeEpoll_ = -1;
  bool waitWantsInput_ = true;  // under the single waiter
  std::shared_ptr<SimulatedLine> line_;
  bool realModemLines_ = false;
  bool realCounters_ = false;

  std::mutex m_;
  std::mutex readOp_;
  std::mutex writeOp_;
  DCB shadow_;
  COMMTIMEOUTS timeouts_;
  DWORD mask_ = 0;
  std::uint64_t maskGen_ = 0;
  DWORD pendingEvents_ = 0;
  DWORD errors_ = 0;
  std::uint64_t waitGen_ = 0;
  std::uint64_t readGen_ = 0;
  std::uint64_t writeGen_ = 0;
  bool stopped_ = false;
  bool waiting_ = false;
  std::shared_ptr<const InputTap> tap_;
  DWORD lastModem_ = 0;
  std::uint32_t lastCounts_[5] = {};
};

}  // namespace plat
