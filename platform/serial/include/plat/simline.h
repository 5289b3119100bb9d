#pragma once
// The modem-control lines of a pseudo-terminal, simulated. A pseudo-terminal
// has none (TIOCMGET fails on it), so the serial device opened on one gets
// this line instead: tests play the modem on the far side, setting DSR, CTS,
// ring and carrier and injecting a break or a line error, and read back DTR,
// RTS and the break state that the system set, on the very line the system's
// device uses.
//
// Lines are found by device path, so a test can prepare the line before the
// system opens the device and reach it afterwards without the device object.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/types.h"

namespace plat {

class SerialDevice;

class SimulatedLine {
 public:
  // The line of a device path; made on first use and kept while a device or
  // a caller holds it.
  static std::shared_ptr<SimulatedLine> forPath(const std::string& path);

  explicit SimulatedLine(std::string path) : path_(std::move(path)) {}
  SimulatedLine(const SimulatedLine&) = delete;
  SimulatedLine& operator=(const SimulatedLine&) = delete;

  const std::string& path() const { return path_; }

  // The modem's side. A change raises the port event of the line (EV_DSR,
  // EV_CTS, EV_RLSD, EV_RING); setting a line to the value it has raises
  // nothing.
  void setDsr(bool on);
  void setCts(bool on);
  void setRing(bool on);
  void setCarrier(bool on);
  // A received break: EV_BREAK and CE_BREAK.
  void injectBreak();
  // Line errors (CE_FRAME, CE_OVERRUN, CE_RXPARITY, CE_RXOVER): EV_ERR.
  void injectLineError(DWORD ceFlags);

  // The system's side, as last set through the device.
  bool dtr() const;
  // How often DTR went from high to low (a modem's hang-up signal), so a
  // modem that looks at the line now and then sees even a short drop.
  int dtrDrops() const;
  bool rts() const;
  bool breakOn() const;
  // Byte size and parity last set through the device (the kernel keeps
  // neither on a pseudo-terminal).
  BYTE byteSize() const;
  BYTE parity() const;
  // MS_* bits of the modem's side.
  DWORD modemStatus() const;
  // How many devices have closed on this line; a test can see that a
  // handle was closed exactly once.
  int closeCount() const;

 private:
  friend class SerialDevice;
  void attach(SerialDevice* dev);
  void detach(SerialDevice* dev);
  void setOutput(DWORD escapeFunction);
  void setFraming(BYTE byteSize, BYTE parity);
  void raise(DWORD events, DWORD errors);
  void setInput(DWORD msBit, DWORD event, bool on);

  const std::string path_;
  mutable std::mutex m_;
  std::vector<SerialDevice*> devices_;
  DWORD status_ = 0;
  bool dtr_ = false;
  bool rts_ = false;
  bool break_ = false;
  BYTE byteSize_ = 8;
  BYTE parity_ = 0;
  int closes_ = 0;
  int dtrDrops_ = 0;
};

}  // namespace plat
