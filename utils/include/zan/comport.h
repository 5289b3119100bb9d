#pragma once
// ComPort: one serial port. Reading needs a thread of its own, since a modem
// speaks whenever it likes; what it reads is handed to the owner's
// callback. Writes wait, but never for ever. Both take the owner
// serializer's lock, so the owner never sees a delivery in the middle of
// its own write.
//
// The normal road opens the port on the serial device of a connected call
// (taken over from the modem line); a port can also be opened by the
// name of a telephony line device.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "plat/serial.h"
#include "plat/sync.h"
#include "plat/tapi.h"
#include "zan/export.h"

class CTrace;
class Serializer;
namespace plat {
class Thread;
}

// A call carries either received bytes (data non-null, length > 0, flags 0)
// or line events (data null, length 0, flags non-zero).
typedef void (*ComPortDataCallback)(void* context, const unsigned char* data, unsigned int length,
                                    unsigned short flags);

// Line-event flags of the data callback.
constexpr unsigned short COMPORT_BREAK = 0x0001;
constexpr unsigned short COMPORT_DSR_ON = 0x0008;
constexpr unsigned short COMPORT_DSR_OFF = 0x0010;
constexpr unsigned short COMPORT_CARRIER_ON = 0x0020;
constexpr unsigned short COMPORT_CARRIER_OFF = 0x0040;
constexpr unsigned short COMPORT_FRAMING_ERROR = 0x0080;
constexpr unsigned short COMPORT_OVERRUN_ERROR = 0x0100;  // only without a framing error
constexpr unsigned short COMPORT_PARITY_ERROR = 0x0200;   // only without either of those
constexpr unsigned short COMPORT_OTHER_ERROR = 0x0400;
constexpr unsigned short COMPORT_HANDLE_INVALID = 0x2000;  // the read thread has ended

// Results of write and the settings calls that are not system errors, and
// the last error of init without settings.
constexpr unsigned short COMPORT_NOT_RUNNING = 6;  // ERROR_INVALID_HANDLE: not running or closing
constexpr unsigned short COMPORT_WRITE_SHORT = 4;  // fewer bytes than asked within the write limit
constexpr std::int32_t COMPORT_NO_SETTINGS = 13;   // ERROR_INVALID_DATA

class ZAN_EXPORT ComPort {
 public:
  // An empty port: init returns 13, write 6.
  ComPort();
  // Looks up the serial device of a telephony line device by its name and
  // opens it. A failure leaves getLastError non-zero.
  explicit ComPort(const char* lineDeviceName);
  // Takes an open serial device (as a connected call hands it over); the
  // port owns it from now on, on every path. A null device leaves
  // getLastError at ERROR_INVALID_HANDLE.
  explicit ComPort(std::unique_ptr<plat::SerialDevice> device);
  // exit, then closes the device.
  virtual ~ComPort();
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  // Applies the settings and starts the read thread: 0 or an error (13: no
  // settings). The first form sets baud rate, parity (checking on when
  // parity is non-zero), stop bits and byte size in the stored settings;
  // the second copies the given record into them.
  std::int32_t init(ComPortDataCallback callback, void* context, Serializer* serializer, std::uint32_t baudRate,
                    int parity, int stopBits, int byteSize);
  std::int32_t init(ComPortDataCallback callback, void* context, Serializer* serializer, plat::DCB* settings);
  // Stops the read thread and waits for a running write; not restartable.
  // Safe to call twice and on the modem line's thread with the serializer
  // lock held.
  void exit();

  // 0 when all bytes went out; COMPORT_NOT_RUNNING; COMPORT_WRITE_SHORT
  // (within 60 s); else the system error (low 16 bits).
  unsigned short write(const unsigned char* data, unsigned int length);
  // what 0: break on/off; 1: DTR set (on > 0) or cleared; other: RTS. The
  // call's success (non-zero); 0 when not running or closing.
  int control(unsigned short what, short on);
  // 1 or 0 for which 0 DSR, 1 carrier, 2 CTS, 3 ring; 0 otherwise.
  short getStatus(unsigned short which);
  // Sets the device's baud rate; the stored settings stay. 0,
  // COMPORT_NOT_RUNNING or the system error.
  std::uint32_t changeBaud(unsigned int rate);
  std::uint32_t SetCurrentDCB(plat::DCB* settings);
  // A new copy of the stored settings (the caller deletes it); null when
  // there are none.
  plat::DCB* GetCurrentDCB();
  std::int32_t getLastError() const { return m_lastError.load(); }

  // The read thread's procedure.
  static std::uint32_t CommReadThread(void* port);

 private:
  std::int32_t GetPortName(const char* lineDeviceName, char*& portName);
  std::int32_t GetPortNameFromVarString(plat::VARSTRING* text, char*& portName);
  void prepare(bool changeSettings);
  std::int32_t start(ComPortDataCallback callback, void* context, Serializer* serializer);
  std::uint32_t readLoop();
  void deliver(const unsigned char* data, unsigned int length, unsigned short flags);
  bool lockSerializer();
  bool usable() const { return m_running.load() && !m_closing.load(); }

  std::string m_deviceName;
  std::atomic<std::int32_t> m_lastError{0};
  std::unique_ptr<CTrace> m_trace;
  unsigned short m_threadCount = 0;
  std::unique_ptr<plat::Thread> m_readThread;
  std::atomic<bool> m_reading{false};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_writing{false};
  std::unique_ptr<plat::DCB> m_settings;
  std::atomic<std::uint32_t> m_modemStatus{0};
  std::unique_ptr<plat::SerialDevice> m_port;
  ComPortDataCallback m_callback = nullptr;
  void* m_context = nullptr;
  std::atomic<bool> m_closing{false};
  Serializer* m_serializer = nullptr;
  // Writers inside write, and a pulse each time one leaves; exit waits
  // for the count to drop to 0.
  std::mutex m_writeMutex;
  int m_writers = 0;
  plat::Event m_writeEvent{plat::Event::ManualReset, true};
};
