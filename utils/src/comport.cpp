#include "zan/comport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "zan/serializer.h"
#include "zan/trace.h"

using namespace plat;

namespace {

constexpr DWORD kEventMask = EV_RXCHAR | EV_RXFLAG | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR;  // 0xF3
// Deliveries carry at most 1024 bytes; the device is read in larger blocks
// so that a busy line costs fewer system calls.
constexpr std::uint32_t kReadChunk = 1024;
constexpr std::uint32_t kReadBlock = 16 * kReadChunk;
constexpr std::uint32_t kLockSliceMs = 5;
constexpr std::uint32_t kWriteLimitMs = 60000;
constexpr DWORD kWriteMsPerByte = 5;
constexpr DWORD kWriteMsConstant = 250;
constexpr std::uint32_t kThreadWaitSliceMs = 30000;
constexpr std::uint32_t kWriteWaitSliceMs = 250;

// Waits for an object while serving the calling thread's messages, one per
// wake, as the port's owner thread may be the one others send to.
void waitPumping(Waitable& object, std::uint32_t sliceMs) {
  Waitable* objects[] = {&object};
  for (;;) {
    std::uint32_t r = msgWaitForMultiple(objects, false, sliceMs, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) return;
    if (r == WAIT_OBJECT_0 + 1) {
      Msg m;
      if (peekMessage(m, PM_REMOVE)) dispatchMessage(m);
    }
  }
}

// A device error as the 16-bit result of write.
unsigned short low16(DWORD e) { return static_cast<unsigned short>(e & 0xFFFF); }

}  // namespace

ComPort::ComPort() = default;

ComPort::ComPort(const char* lineDeviceName) : m_trace(std::make_unique<CTrace>("COMPORT")) {
  if (lineDeviceName) m_deviceName = lineDeviceName;
  char* name = nullptr;
  std::int32_t rc = GetPortName(lineDeviceName ? lineDeviceName : "", name);
  const std::unique_ptr<char[]> portName(name);
  if (rc != 0) {
    m_lastError = rc;
    m_trace->TraceInfo(ZAN_LOCATION, "ComPort::ComPort - GetPortName returns %x for device %s",
                       static_cast<unsigned>(rc), lineDeviceName ? lineDeviceName : "");
    m_deviceName.clear();
    m_trace.reset();
    return;
  }
  DWORD err = 0;
  m_port = SerialDevice::open(portName.get(), &err);
  if (!m_port) {
    m_lastError = static_cast<std::int32_t>(err);
    m_trace->TraceInfo(ZAN_LOCATION, "ComPort::ComPort - CreateFile returns %d", static_cast<int>(err));
    m_trace.reset();
    return;
  }
  prepare(true);
  // A port that cannot be set up is closed at once, and only once.
  if (m_lastError.load() != 0) m_port.reset();
}

ComPort::ComPort(std::unique_ptr<SerialDevice> device)
    : m_trace(std::make_unique<CTrace>("COMPORT")), m_port(std::move(device)) {
  if (!m_port) {
    m_lastError = static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
    m_trace->TraceInfo(ZAN_LOCATION, "ComPort::ComPort - invalid handle passed in");
    m_trace.reset();
    return;
  }
  prepare(false);
}

// Reads the settings into the stored copy (with 9600 8N1 set in the copy
// when opened by name) and sets the write time-outs. A failure drops the
// settings and the trace client and leaves the last error set.
void ComPort::prepare(bool changeSettings) {
  auto dcb = std::make_unique<DCB>();
  if (DWORD e = m_port->getState(*dcb)) {
    m_lastError = static_cast<std::int32_t>(e);
    m_trace->TraceInfo(ZAN_LOCATION, "ComPort::ComPort - GetCommState returns %d", static_cast<int>(e));
    m_trace.reset();
    return;
  }
  if (changeSettings) {
    dcb->BaudRate = 9600;
    dcb->fParity = 0;
    dcb->Parity = NOPARITY;
    dcb->StopBits = ONESTOPBIT;
    dcb->ByteSize = 8;
  }
  COMMTIMEOUTS t;
  DWORD e = m_port->getTimeouts(t);
  if (e) {
    m_trace->TraceInfo(ZAN_LOCATION, "ComPort::ComPort - GetCommTimeouts returns %d", static_cast<int>(e));
  } else {
    t.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    t.WriteTotalTimeoutConstant = kWriteMsConstant;
    e = m_port->setTimeouts(t);
    if (e) m_trace->TraceInfo(ZAN_LOCATION, "ComPort::ComPort - SetCommTimeouts returns %d", static_cast<int>(e));
  }
  if (e) {
    m_lastError = static_cast<std::int32_t>(e);
    m_trace.reset();
    return;
  }
  m_settings = std::move(dcb);
}

ComPort::~ComPort() {
  exit();
}

std::int32_t ComPort::init(ComPortDataCallback callback, void* context, Serializer* serializer,
                           std::uint32_t baudRate, int parity, int stopBits, int byteSize) {
  m_lastError = 0;
  if (!m_settings) {
    m_lastError = COMPORT_NO_SETTINGS;
    return COMPORT_NO_SETTINGS;
  }
  m_settings->BaudRate = baudRate;
  m_settings->fParity = parity != 0;
  m_settings->Parity = static_cast<BYTE>(parity);
  m_settings->StopBits = static_cast<BYTE>(stopBits);
  m_settings->ByteSize = static_cast<BYTE>(byteSize);
  return start(callback, context, serializer);
}

std::int32_t ComPort::init(ComPortDataCallback callback, void* context, Serializer* serializer, DCB* settings) {
  m_lastError = 0;
  if (!m_settings) {
    m_lastError = COMPORT_NO_SETTINGS;
    return COMPORT_NO_SETTINGS;
  }
  if (settings) std::memcpy(static_cast<void*>(m_settings.get()), settings, sizeof(DCB));
  return start(callback, context, serializer);
}

std::int32_t ComPort::start(ComPortDataCallback callback, void* context, Serializer* serializer) {
  if (m_threadCount != 0 || m_closing.load() || !serializer) return static_cast<std::int32_t>(ERROR_INVALID_PARAMETER);
  m_callback = callback;
  m_context = context;
  m_serializer = serializer;
  if (DWORD e = m_port->setState(*m_settings)) {
    if (m_trace) m_trace->TraceInfo(ZAN_LOCATION, "ComPort::init - SetCommState failed with error %d", static_cast<int>(e));
    return static_cast<std::int32_t>(e);
  }
  // Armed before the thread runs, so that no line change between init and
  // the thread's first wait is lost.
  m_port->setMask(kEventMask);
  // The thread may report a modem line change before init returns, and
  // reads the lines through the running port.
  m_reading = true;
  m_running = true;
  m_readThread = Thread::start([this] { return CommReadThread(this); });
  if (!m_readThread) {
    m_reading = false;
    m_running = false;
    if (m_trace) m_trace->TraceInfo(ZAN_LOCATION, "ComPort::init - Failed to create read thread: %d", static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
    return static_cast<std::int32_t>(ERROR_NOT_ENOUGH_MEMORY);
  }
  m_threadCount = 1;
  return 0;
}

std::uint32_t ComPort::CommReadThread(void* port) { return static_cast<ComPort*>(port)->readLoop(); }

// Takes the serializer's lock for a delivery or a write, giving up when the
// port is closing: exit may be waiting for this thread with that lock held.
bool ComPort::lockSerializer() {
  for (;;) {
    if (m_closing.load()) return false;
    // Short slices: a busy writer releasing the lock wakes this wait, and
    // between slices a closing port is noticed.
    if (m_serializer->tryLockFor(kLockSliceMs)) {
      if (!m_closing.load()) return true;
      m_serializer->unLock();
      return false;
    }
  }
}

void ComPort::deliver(const unsigned char* data, unsigned int length, unsigned short flags) {
  if (!m_callback || !lockSerializer()) return;
  SerializerLock g(*m_serializer, std::adopt_lock);
  m_callback(m_context, data, length, flags);
}

std::uint32_t ComPort::readLoop() {
  std::vector<unsigned char> buffer(kReadBlock);
  bool keepGoing = true;
  int failures = 0;
  while (m_reading.load() && keepGoing) {
    DWORD events = 0;
    DWORD e = m_port->waitEvent(events);
    if (e != 0) {
      if (m_closing.load()) continue;
      if (m_trace) m_trace->TraceInfo(ZAN_LOCATION, "ComPort::ReadThread - WaitCommEvent error %#x", static_cast<unsigned>(e));
      if (e == ERROR_INVALID_HANDLE) {
        if (m_trace) m_trace->TraceInfo(ZAN_LOCATION, "ComPort::ReadThread - WaitCommEvent indicates invalid com port handle!");
        keepGoing = false;
        deliver(nullptr, 0, COMPORT_HANDLE_INVALID);
      } else if (++failures > 3) {
        // A wait that keeps failing is retried, but not in a busy loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    failures = 0;
    DWORD errors = 0;
    m_port->clearError(errors, nullptr);

    // Everything queued is read and handed over in pieces of at most 1024
    // bytes; a block that comes back full may have more behind it.
    bool bytes = false;
    if (events & (EV_RXCHAR | EV_RXFLAG)) {
      DWORD n = kReadBlock;
      while (n == kReadBlock && keepGoing && !m_closing.load()) {
        DWORD r = m_port->readQueued(buffer.data(), kReadBlock, n);
        if (r != 0) {
          if (!m_closing.load() && m_trace) {
            m_trace->TraceInfo(ZAN_LOCATION, "ComPort::ReadThread - error on ReadFile %d", static_cast<int>(r));
          }
          if (r == ERROR_INVALID_HANDLE) keepGoing = false;
          // Not retried here: the next wait reports what became of the
          // device.
          break;
        }
        if (n > 0) bytes = true;
        for (DWORD at = 0; at < n && !m_closing.load(); at += kReadChunk) {
          deliver(buffer.data() + at, std::min(n - at, kReadChunk), 0);
        }
      }
    }

    // Line events of the same wake are delivered too, after the bytes.
    unsigned short flags = 0;
    if (events & EV_BREAK) flags |= COMPORT_BREAK;
    if (events & EV_DSR) flags |= getStatus(0) == 1 ? COMPORT_DSR_ON : COMPORT_DSR_OFF;
    if (events & EV_RLSD) flags |= getStatus(1) == 1 ? COMPORT_CARRIER_ON : COMPORT_CARRIER_OFF;
    if (events & EV_ERR) {
      if (errors & CE_FRAME) flags |= COMPORT_FRAMING_ERROR;
      else if (errors & CE_OVERRUN) flags |= COMPORT_OVERRUN_ERROR;
      else if (errors & CE_RXPARITY) flags |= COMPORT_PARITY_ERROR;
      else flags |= COMPORT_OTHER_ERROR;
    }
    if (m_closing.load()) continue;
    if (flags == 0) {
      if (!bytes && !(events & (EV_RXCHAR | EV_RXFLAG)) && m_trace) {
        m_trace->TraceInfo(ZAN_LOCATION, "ComPort::ReadThread unknown or extraneous comm event %#x",
                           static_cast<unsigned>(events));
      }
      continue;
    }
    deliver(nullptr, 0, flags);
  }
  m_port->purge(PURGE_RXCLEAR);
  return 0;
}

unsigned short ComPort::write(const unsigned char* data, unsigned int length) {
  {
    std::lock_guard<std::mutex> g(m_writeMutex);
    ++m_writers;
  }
  auto done = [this](unsigned short result) {
    std::lock_guard<std::mutex> g(m_writeMutex);
    m_writing = --m_writers > 0;
    m_writeEvent.set();
    return result;
  };
  if (!usable()) return done(COMPORT_NOT_RUNNING);
  m_writing = true;
  if (m_trace) {
    m_trace->TraceDetail(ZAN_LOCATION, "write -- dumping bytes");
    m_trace->TraceHex(ZAN_LOCATION, data, static_cast<int>(length));
  }
  m_lastError = 0;
  const std::uint32_t start = tickCount();
  if (!lockSerializer()) return done(COMPORT_NOT_RUNNING);
  unsigned int written = 0;
  DWORD failed = 0;
  {
    SerializerLock g(*m_serializer, std::adopt_lock);
    while (written < length && tickCount() - start < kWriteLimitMs && usable()) {
      DWORD n = 0;
      failed = m_port->write(data + written, length - written, n);
      if (failed != 0) break;
      written += n;
      if (written < length && m_trace) {
        m_trace->TraceDetail(ZAN_LOCATION, "ComPort::write() wrote %d out of total of %d bytes", static_cast<int>(n),
                             static_cast<int>(length));
      }
    }
  }
  if (failed != 0) {
    m_lastError = static_cast<std::int32_t>(failed);
    return done(low16(failed));
  }
  if (m_trace) {
    m_trace->TraceDetail(ZAN_LOCATION, "ComPort::write() wrote %d out of total of %d bytes", static_cast<int>(written),
                         static_cast<int>(length));
  }
  if (written == length) return done(0);
  if (m_trace) m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", 0, "WriteFile()");
  m_lastError = COMPORT_WRITE_SHORT;
  return done(COMPORT_WRITE_SHORT);
}

void ComPort::exit() {
  m_reading = false;
  m_running = false;
  m_closing = true;
  if (m_port) {
    // Ends the pending port wait and any read or write in the device, and
    // keeps later ones from blocking: the port is not restartable.
    m_port->setMask(0);
    m_port->stopIo();
  }
  if (m_threadCount == 1 && m_readThread) {
    if (m_readThread->id() != currentThreadId()) waitPumping(*m_readThread, kThreadWaitSliceMs);
    m_readThread.reset();
  }
  // Writers still inside write give up (closing, device stopped); wait
  // until the last one has left.
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_writeMutex);
      if (m_writers == 0) break;
      m_writeEvent.reset();
    }
    waitPumping(m_writeEvent, kWriteWaitSliceMs);
  }
  m_threadCount = 0;
}

int ComPort::control(unsigned short what, short on) {
  if (!usable()) return 0;
  DWORD e;
  if (what == 0) e = on ? m_port->setBreak() : m_port->clearBreak();
  else if (what == 1) e = m_port->escape(on > 0 ? SETDTR : CLRDTR);
  else e = m_port->escape(on > 0 ? SETRTS : CLRRTS);
  return e == 0 ? 1 : 0;
}

short ComPort::getStatus(unsigned short which) {
  if (!usable()) return 0;
  DWORD status = 0;
  if (m_port->getModemStatus(status) != 0) return 0;
  m_modemStatus = status;
  switch (which) {
    case 0: return (status & MS_DSR_ON) ? 1 : 0;
    case 1: return (status & MS_RLSD_ON) ? 1 : 0;
    case 2: return (status & MS_CTS_ON) ? 1 : 0;
    case 3: return (status & MS_RING_ON) ? 1 : 0;
    default: return 0;
  }
}

std::uint32_t ComPort::changeBaud(unsigned int rate) {
  if (!usable()) return COMPORT_NOT_RUNNING;
  DCB dcb;
  if (DWORD e = m_port->getState(dcb)) return e;
  dcb.BaudRate = rate;
  return m_port->setState(dcb);
}

std::uint32_t ComPort::SetCurrentDCB(DCB* settings) {
  if (!usable()) return COMPORT_NOT_RUNNING;
  if (!settings) return ERROR_INVALID_PARAMETER;
  return m_port->setState(*settings);
}

DCB* ComPort::GetCurrentDCB() {
  if (!m_settings) return nullptr;
  auto* copy = new DCB;
  std::memcpy(static_cast<void*>(copy), m_settings.get(), sizeof(DCB));
  return copy;
}

std::int32_t ComPort::GetPortNameFromVarString(VARSTRING* text, char*& portName) {
  const char* base = reinterpret_cast<const char*>(text) + text->dwStringOffset;
  std::string name;
  switch (text->dwStringFormat) {
    case STRINGFORMAT_ASCII:
    case STRINGFORMAT_DBCS:
      name.assign(base, strnlen(base, text->dwStringSize));
      break;
    case STRINGFORMAT_UNICODE: {
      std::u16string w(text->dwStringSize / 2, u'\0');
      std::memcpy(w.data(), base, w.size() * 2);
      w.resize(std::char_traits<char16_t>::length(w.c_str()));
      name = utf16ToUtf8(w);
      break;
    }
    default:
      return -1;
  }
  portName = new char[name.size() + 1];
  std::memcpy(portName, name.c_str(), name.size() + 1);
  return 0;
}

namespace {

void ignoreLineMessages(DWORD, DWORD, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}

// A zero-filled, 8-byte aligned block for a variable-sized structure.
template <class T>
T* allocStruct(std::vector<std::uint64_t>& storage, DWORD size) {
  storage.assign((size + 7) / 8, 0);
  auto* p = reinterpret_cast<T*>(storage.data());
  p->dwTotalSize = size;
  return p;
}

// The line name of a device in the system's narrow form; false when the
// format is unusable.
bool lineName(const LINEDEVCAPS* caps, std::string& out) {
  const char* base = reinterpret_cast<const char*>(caps) + caps->dwLineNameOffset;
  DWORD size = caps->dwLineNameOffset ? caps->dwLineNameSize : 0;
  // A name the provider placed outside what it filled in is no name: the
  // bytes there belong to something else, or to nobody.
  if (size != 0 && (std::uint64_t{caps->dwLineNameOffset} < sizeof(LINEDEVCAPS) ||
                    std::uint64_t{caps->dwLineNameOffset} + size > std::min(caps->dwUsedSize, caps->dwTotalSize)))
    size = 0;
  switch (caps->dwStringFormat) {
    case STRINGFORMAT_ASCII:
    case STRINGFORMAT_DBCS:
      out.assign(base, strnlen(base, size));
      return true;
    case STRINGFORMAT_UNICODE: {
      std::u16string w(size / 2, u'\0');
      std::memcpy(w.data(), base, w.size() * 2);
      w.resize(std::char_traits<char16_t>::length(w.c_str()));
      out = utf16ToUtf8(w);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

std::int32_t ComPort::GetPortName(const char* lineDeviceName, char*& portName) {
  HLINEAPP app = 0;
  DWORD numDevs = 0;
  LONG rc = lineInitialize(&app, nullptr, ignoreLineMessages, "ZANdorFramework", &numDevs);
  if (rc != 0) {
    m_trace->TraceInfo(ZAN_LOCATION, "ComPort::GetPortName - lineInitialize retured %X", static_cast<unsigned>(rc));
    return rc;
  }
  std::int32_t result = -1;
  HLINE line = 0;
  if (numDevs == 0) {
    m_trace->TraceInfo(ZAN_LOCATION, "ComPort::GetPortName - no TAPI devices found");
  }
  std::vector<std::uint64_t> storage;
  DWORD device = 0;
  DWORD version = 0;
  bool found = false;
  for (; device < numDevs && !found; ++device) {
    LINEEXTENSIONID ext;
    if (lineNegotiateAPIVersion(app, device, 0x00010003, 0x00020000, &version, &ext) != 0) break;
    auto* caps = allocStruct<LINEDEVCAPS>(storage, 240);
    rc = lineGetDevCaps(app, device, version, 0, caps);
    while (rc == 0 && caps->dwNeededSize > caps->dwTotalSize) {
      caps = allocStruct<LINEDEVCAPS>(storage, caps->dwNeededSize);
      rc = lineGetDevCaps(app, device, version, 0, caps);
    }
    if (rc != 0) continue;
    std::string name;
    if (!lineName(caps, name)) {
      m_trace->TraceInfo(ZAN_LOCATION, "ComPort::GetPortName - Device id 0x%x uses invalid format 0x%x.",
                         static_cast<unsigned>(device), static_cast<unsigned>(caps->dwStringFormat));
      continue;
    }
    found = name == lineDeviceName;
    if (found) break;
  }
  if (found) {
    rc = lineOpen(app, device, &line, version, 0, 0, LINECALLPRIVILEGE_NONE, LINEMEDIAMODE_DATAMODEM, nullptr);
    if (rc != 0) {
      result = rc;
      line = 0;
    } else {
      auto* id = allocStruct<VARSTRING>(storage, 1048);
      rc = lineGetID(line, 0, 0, LINECALLSELECT_LINE, id, "comm/datamodem/portname");
      while (rc == 0 && id->dwNeededSize > id->dwTotalSize) {
        id = allocStruct<VARSTRING>(storage, id->dwNeededSize);
        rc = lineGetID(line, 0, 0, LINECALLSELECT_LINE, id, "comm/datamodem/portname");
      }
      result = rc != 0 ? rc : GetPortNameFromVarString(id, portName);
    }
  }
  if (line) lineClose(line);
  lineShutdown(app);
  return result;
}
