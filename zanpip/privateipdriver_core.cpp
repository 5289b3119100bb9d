// The driver object: start-up, messages to and from the core and the status
// plug-in, the packet paths and destruction.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "GetPort.h"
#include "adapterlist.h"
#include "plat/clock.h"
#include "plat/memory.h"
#include "plat/types.h"
#include "privateipconfig.h"
#include "privateipdriver.h"
#include "privateipras.h"
#include "zan/controlmessage.h"
#include "zan/libservices.h"
#include "zan/msgnames.h"
#include "zan/packet.h"
#include "zan/routemanager.h"
#include "zan/trace.h"

namespace {

// How long destruction waits for each of its threads before it logs the delay and moves on.
constexpr std::uint32_t kThreadWaitMs = 10000;
// The pause between bind attempts and while asleep; setting m_stop cuts it short.
constexpr std::uint32_t kRetryBindMs = 1000;
constexpr std::uint32_t kNoMemoryPauseMs = 2000;
constexpr std::uint32_t kInitDelayMs = 100;
constexpr std::uint32_t kWakeSettleMs = 5000;
constexpr std::uint32_t kCapabilityBits = 0x402;
// Subtracted from the configured MTU before it is reported: an MTU of 1024 gives 956 over WTLS and
// 996 over plain UDP.
constexpr std::uint32_t kWtlsOverhead = 68;
constexpr std::uint32_t kUdpOverhead = 28;

plat::Event* takeEvent();
void returnEvent(plat::Event* e);

// True only for a plain file name. Null, empty, "." and ".." fail, and so does any name with a
// slash, backslash or colon: "status.dll" passes, while "..\status.dll" and "C:x.dll" do not.
bool isBareFileName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\:") == nullptr;
}

}  // namespace

CPrivateIPDriver::CPrivateIPDriver(void* coreContext, RDNPacketCallback onPacket, RDNEventCallback onEvent)
    : m_rasStatusTimer(std::make_unique<ThreadedTimer>()),  // made here: the notifier and destruction both reach it
      m_dialTimer(std::make_unique<ThreadedTimer>()),
      m_coreContext(coreContext),
      m_onPacket(onPacket),
      m_onEvent(onEvent),
      m_trace(std::make_unique<CTrace>("PRIVATEIP")),
      m_ras(std::make_unique<RasApi>()),
      m_platform(ZanGetPlatform(nullptr)) {
  m_trace->TraceInfo(ZAN_LOCATION, "CTOR Compiled %s %s", __DATE__, __TIME__);
}

bool CPrivateIPDriver::Initialize(const char16_t* section, const char* dialString) {
  // Reset first so the read thread started below blocks at its first wait until the event is set
  // again.
  m_ready.reset();
  if (!InitSockets()) {
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", CPort::lastError(), "WSAStartup()");
    return false;
  }
  m_config = std::make_unique<CPrivateIPConfig>();
  if (!m_config->Load(section)) {
    m_trace->TraceInfo(ZAN_LOCATION, "Initialize() failed: the interface's settings could not be read");
    return false;
  }
  // A caller's dial string replaces the configured number for the RAS dial.
  if (dialString != nullptr) m_config->setDialStringOverride(dialString);
  m_routeManager = std::make_unique<CRouteManager>();
  // A zero from the support check means the IP helper is present. The flag decides the adapter
  // list seeding, the adapter watch and the route-metric restore at destruction.
  m_ipHelper = ZanIpHlpApiSupported() == 0;

  if (m_config->EnableWTLS()) {
    // A gateway that expects WTLS gets nothing in the clear: without a usable
    // WTLS port the interface does not start.
    if (isWtlsPortAvailable()) m_port = createWtlsPort(m_config->SendPort(), m_config->GatewayAddress());
    if (m_port == nullptr) {
      m_trace->LogErrorMsg(ZAN_EVT_CONFIG_MISSING, ZAN_LOCATION, "%s", "EnableWTLS");
      return false;
    }
    WtlsPortLib::instance().setSection(m_port, section);
  } else {
    m_port = createUdpPort(m_config->SendPort(), m_config->GatewayAddress());
  }
  // dynamic_cast gives null for any port that is not a CUdpPort, so only a plain UDP port gets the
  // configured receive port.
  if (auto* udp = dynamic_cast<CUdpPort*>(m_port)) udp->setLocalPort(m_config->ReceivePort());
  if (m_port != nullptr) {
    m_port->m_pktRX = this;
    m_port->m_pktTX = this;
  }

  // Set before the thread starts, because the thread's loop ends as soon as it reads m_running as
  // false.
  m_running = true;
  m_readThread = plat::Thread::start([this] { return ReadThread(); });
  if (!m_readThread) {
    m_trace->TraceInfo(ZAN_LOCATION, "Initialize() failed: the read thread could not start");
    return false;
  }

  if (m_config->UseLan()) {
    if (!BindInterface()) {
      // The calls that failed are logged on their own; this says which
      // step of the start it cost.
      if (m_checkError != 0) {
        m_trace->TraceInfo(ZAN_LOCATION, "Initialize() failed: the adapters could not be read (error %u)",
                           static_cast<unsigned>(m_checkError.load()));
      } else {
        m_trace->TraceInfo(ZAN_LOCATION, "Initialize() failed: no adapter could be bound");
      }
      return false;
    }
    if (m_ipHelper) {
      {
        plat::Lock g(m_cs);
        // The list is seeded only when none exists yet. At most kMaxAdapters names are compared,
        // and the one equal to the stored preferred adapter becomes the selected index. A failed
        // interface query leaves the list null.
        if (!m_adapterList) {
          auto list = std::make_unique<AdapterList>();
          std::memset(list.get(), 0, sizeof(AdapterList));
          if (ZanGetInterfaces(list.get(), 0) == 0) {
            const std::string preferred = m_config->preferredAdapter();
            for (std::uint32_t i = 0; i < list->count && i < kMaxAdapters; ++i) {
              char name[256];
              ConvertW2T(list->names[i], name);
              if (!preferred.empty() && preferred == name) list->selected = i;
            }
            m_adapterList = std::move(list);
          }
        }
      }
      startAdapterWatch();
    }
    // A LAN interface announces itself kInitDelayMs later from the timer. A dial-up interface
    // instead goes on to load the RAS library and dial.
    startInitTimer();
    return true;
  }
  if (!loadRasLibrary()) return false;
  return StartRasDial();
}

void CPrivateIPDriver::startAdapterWatch() {
  plat::Lock g(m_cs);
  // Starts the watch at most once per driver: never without the IP helper, never while the thread
  // exists and never after a stop. The event is set before the thread starts, so a wait on it
  // returns at once.
  if (!m_ipHelper || m_adapterThread || !m_running) return;
  if (m_adapterEvent == nullptr) m_adapterEvent = takeEvent();
  m_adapterEvent->set();
  m_adapterThread = plat::Thread::start([this] { return AdapterPollThread(); });
}

void CPrivateIPDriver::startInitTimer() {
  m_initTimer.Stop();
  m_initTimer.Start(kInitDelayMs, false, &CPrivateIPDriver::SendInitMessages, this);
}

void CPrivateIPDriver::SendToCore(ControlMessage* message) {
  m_trace->TraceDetail(ZAN_LOCATION, "Message to core: %s, rc=%s", zan::msgName(message->getMsgType()).c_str(),
                       zan::rcName(message->getrc()).c_str());
  // The message is handed to the core callback; with no callback it is deleted here, so it is not
  // leaked.
  if (m_onEvent != nullptr) {
    m_onEvent(m_coreContext, message);
  } else {
    delete message;
  }
}

void CPrivateIPDriver::sendSimple(int type, int rc, std::int32_t value1) {
  SendToCore(new ControlMessage(static_cast<eMsg>(type), static_cast<eRC>(rc), value1));
}

RDNCapabilities CPrivateIPDriver::capabilities(std::uint32_t mtu) {
  RDNCapabilities caps{0, static_cast<std::uint32_t>(m_config->Bandwidth()), mtu};
  // The plug-in's pointer is copied under m_cs and called outside the lock. The driver's bits are
  // ORed in after the plug-in has run, so the plug-in cannot clear them.
  StatusCapabilitiesFn fn = nullptr;
  {
    plat::Lock g(m_cs);
    fn = m_statusCapabilities;
  }
  if (fn != nullptr) fn(&caps);
  caps.capabilities |= kCapabilityBits;
  return caps;
}

void CPrivateIPDriver::sendCapabilities(std::uint32_t mtu) {
  SendToCore(ControlMessage::withRecord(eMsg_NetworkCapabilities, capabilities(mtu)));
}

void CPrivateIPDriver::SendInitMessages(void* driver) {
  auto* self = static_cast<CPrivateIPDriver*>(driver);
  // Runs on the timer's thread, and a driver that has already stopped sends nothing. Otherwise it
  // sends, in order, adapter initialized, the capabilities and open interface.
  if (!self->m_running) return;
  self->sendSimple(eMsg_AdapterInitialized);
  const bool wtls = self->m_port != nullptr && self->m_port->portType() == CPort::PORT_WTLS;
  const std::uint32_t mtu = self->m_config->NetworkMTU();
  const std::uint32_t overhead = wtls ? kWtlsOverhead : kUdpOverhead;
  // An MTU no larger than the overhead is reported as 0 rather than wrapping: an MTU of 20 over
  // UDP gives 0.
  self->sendCapabilities(mtu > overhead ? mtu - overhead : 0);
  self->sendSimple(eMsg_OpenInterface, eOK);
  plat::Lock g(self->m_cs);
  // The status thread is started once, under m_cs and only while running, so the destructor's wait
  // covers every status thread.
  if (!self->m_statusThread && self->m_running) {
    self->m_statusThread = plat::Thread::start([self] {
      self->StatusInitThread();
      return 0u;
    });
  }
}

bool CPrivateIPDriver::loadStatusPlugin() {
  const char* name = m_config->StatusDLL();
  if (name == nullptr) return false;
  // The setting names a file of the install folder and nothing else: a path
  // in it would load code from wherever the configuration points.
  char install[1024] = {};
  // A rejected name, or an install folder that cannot be found, is logged as access denied without
  // touching the file system.
  if (!isBareFileName(name) || !GetInstallPath(install, sizeof install)) {
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(plat::ERROR_ACCESS_DENIED),
                         "LoadLibrary()");
    return false;
  }
  std::string path = install;
  // Joins folder and name with exactly one backslash, whether or not the folder already ends in
  // one.
  if (path.empty() || path.back() != '\\') path += '\\';
  path += name;
  std::uint32_t error = 0;
  plat::HMODULE module = plat::loadLibrary(path, &error);
  if (module == nullptr) {
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(error), "LoadLibrary()");
    return false;
  }
  auto initialize = reinterpret_cast<StatusInitializeFn>(plat::getProcAddress(module, "Initialize"));
  auto terminate = reinterpret_cast<StatusTerminateFn>(plat::getProcAddress(module, "Terminate"));
  // A plug-in without Initialize counts as accepting. Initialize runs before m_cs is taken.
  const bool accepted = initialize == nullptr || initialize(this) != 0;
  plat::Lock g(m_cs);
  // Checked again under m_cs. If the driver stopped while Initialize ran, the plug-in is
  // terminated and freed instead of published, so destruction either sees it or it never becomes
  // visible.
  if (!accepted || !m_running) {
    if (terminate != nullptr) terminate();
    plat::freeLibrary(module);
    return false;
  }
  m_statusModule = module;
  m_statusInitialize = initialize;
  m_statusTerminate = terminate;
  m_statusCapabilities = reinterpret_cast<StatusCapabilitiesFn>(plat::getProcAddress(module, "GetNetworkCapabilities"));
  m_statusHandleRequest = reinterpret_cast<StatusHandleRequestFn>(plat::getProcAddress(module, "HandleAPIRequest"));
  m_statusNetworkSpecific =
      reinterpret_cast<StatusNetworkSpecificFn>(plat::getProcAddress(module, "GetNetworkSpecific"));
  return true;
}

void CPrivateIPDriver::StatusInitThread() { loadStatusPlugin(); }

void CPrivateIPDriver::unloadStatusPlugin() {
  plat::HMODULE module = nullptr;
  StatusTerminateFn terminate = nullptr;
  {
    // The pointers are cleared under m_cs first, so any later fetch sees null. Terminate and the
    // unload run after the lock is released.
    plat::Lock g(m_cs);
    module = m_statusModule;
    terminate = m_statusTerminate;
    m_statusModule = nullptr;
    m_statusInitialize = nullptr;
    m_statusTerminate = nullptr;
    m_statusCapabilities = nullptr;
    m_statusHandleRequest = nullptr;
    m_statusNetworkSpecific = nullptr;
  }
  if (terminate != nullptr) terminate();
  if (module != nullptr) plat::freeLibrary(module);
}

bool CPrivateIPDriver::statusPluginLoaded() {
  plat::Lock g(m_cs);
  return m_statusModule != nullptr;
}

RDNNetworkStatus CPrivateIPDriver::networkStatus() const {
  std::lock_guard g(m_statusLock);
  return m_status;
}

bool CPrivateIPDriver::adapterList(AdapterList& out) {
  plat::Lock g(m_cs);
  if (!m_adapterList) return false;
  out = *m_adapterList;
  return true;
}

bool CPrivateIPDriver::ReceiveControlMsgFromCore(ControlMessage* message) {
  // The message is owned here and freed when the method returns.
  std::unique_ptr<ControlMessage> owned(message);
  const int type = message->getMsgType();
  m_trace->TraceDetail(ZAN_LOCATION, "Message from core: %s", zan::msgName(type).c_str());
  // Only Windows 2000 and XP get the extra adapter-event pulses and the settle pause on wake-up.
  const bool xp = m_platform == ZAN_PLATFORM_WIN2000 || m_platform == ZAN_PLATFORM_WINXP;
  switch (type) {
    case eMsg_CloseInterface:
      // Stopping, unbinding and then setting both events lets the read thread wake, see m_running
      // as false and confirm the close to the core.
      m_running = false;
      UnbindInterface();
      m_ready.set();
      m_stop.set();
      break;
    case eMsg_EnterSleepMode:
      // m_sleeping keeps the read thread from binding again, and resetting m_ready holds it at its
      // next wait.
      m_sleeping = true;
      m_ready.reset();
      if (xp && m_adapterEvent != nullptr) {
        // A pulse: the watch checks at once and then waits again.
        m_adapterEvent->set();
      }
      UnbindInterface();
      if (!m_config->UseLan()) CloseRasConnection();
      sendSimple(eMsg_EnterSleepMode, eOK);
      break;
    case eMsg_ExitSleepMode:
      // The adapters of these platforms need a moment after a wake-up.
      if (xp) plat::waitForSingle(m_stop, kWakeSettleMs);
      sendSimple(eMsg_ExitSleepMode, eOK);
      m_sleeping = false;
      if (m_config->UseLan()) {
        CheckAdapters();
        BindInterface();
        // A LAN wake-up reads the adapters again, binds and resends the capabilities with an MTU
        // of 0.
        sendCapabilities(0);
      } else {
        m_trace->TraceInfo(ZAN_LOCATION, "Redial in progress");
        // A failed redial asks the core to close this interface.
        if (!StartRasDial(true)) sendSimple(eMsg_CloseMe, eOK);
        CheckAdapters();
      }
      if (xp && m_adapterEvent != nullptr) m_adapterEvent->set();
      break;
    case eMsg_NetworkCapabilities:
      sendCapabilities(0);
      break;
    case eMsg_NetworkSpecific:
      SendNetworkSpecific();
      break;
    case eMsg_NetworkStatus:
      SendToCore(ControlMessage::withRecord(eMsg_NetworkStatus, networkStatus()));
      break;
    case eMsg_Adapters:
      handleAdapters(*message);
      break;
    default: {
      // Types the driver does not handle go to the plug-in's request handler when there is one;
      // otherwise the core is told they are not supported.
      StatusHandleRequestFn fn = nullptr;
      {
        plat::Lock g(m_cs);
        fn = m_statusHandleRequest;
      }
      if (fn != nullptr) {
        fn(message);
      } else {
        sendSimple(type, eErrNotSupported);
      }
      break;
    }
  }
  return true;
}

void CPrivateIPDriver::handleAdapters(const ControlMessage& message) {
  // The record comes from outside: nothing in it is used before it passed
  // the checks.
  AdapterList list;
  std::string why;
  if (!privateip::readAdapterList(message.getPtr(), message.getPtrSize(), list, &why)) {
    m_trace->TraceInfo(ZAN_LOCATION, "eMsg_Adapters dropped: %s", why.c_str());
    return;
  }
  plat::Lock g(m_cs);
  char name[256];
  ConvertW2T(list.names[list.selected], name);
  // The preferred adapter is stored and written even when no local list exists yet. The
  // configuration's own lock is taken inside m_cs.
  m_config->setPreferredAdapter(name);
  if (!m_adapterList) return;
  for (std::uint32_t i = 0; i < m_adapterList->count && i < kMaxAdapters; ++i) {
    char mine[256];
    ConvertW2T(m_adapterList->names[i], mine);
    // Only a name found at a different index changes anything; the adapter already selected, or a
    // name not in the list, leaves the binding alone.
    if (std::strcmp(mine, name) == 0 && i != m_adapterList->selected) {
      m_adapterList->selected = i;
      // The read thread sees the closed port and binds on the new adapter.
      if (m_port != nullptr) m_port->close();
      break;
    }
  }
}

void CPrivateIPDriver::SendNetworkSpecific() {
  char* text = nullptr;
  {
    plat::Lock g(m_cs);
    // The selected name is used only when its index lies inside the list; otherwise the no-adapter
    // text is sent.
    if (m_adapterList && m_adapterList->count > 0 && m_adapterList->selected < m_adapterList->count) {
      char name[256];
      ConvertW2T(m_adapterList->names[m_adapterList->selected], name);
      text = m_trace->FormatMsg(kEvtAdapter, "%s", name);
    } else {
      text = m_trace->FormatMsg(kEvtNoAdapter, nullptr);
    }
  }
  // Without a formatted text, the core gets a failure reply instead.
  if (text == nullptr) {
    sendSimple(eMsg_NetworkSpecific, eErrFailed);
    return;
  }
  std::string whole = text;
  plat::LocalFree(text);
  StatusNetworkSpecificFn fn = nullptr;
  {
    plat::Lock g(m_cs);
    fn = m_statusNetworkSpecific;
  }
  if (fn != nullptr) {
    // The plug-in's text is appended after one space and released with LocalFree, the same way as
    // the trace's text.
    if (char* extra = fn()) {
      whole += ' ';
      whole += extra;
      plat::LocalFree(extra);
    }
  }
  const RDNCapabilities caps = capabilities(0);
  const std::u16string wide = plat::utf8ToUtf16(whole);
  // The byte count includes the terminator: "ab" becomes 3 UTF-16 units, which is 6 bytes.
  const std::size_t bytes = (wide.size() + 1) * sizeof(char16_t);
  auto* buffer = new unsigned char[bytes];
  std::memcpy(buffer, wide.c_str(), bytes);
  auto* msg = new ControlMessage(eMsg_NetworkSpecific, buffer, static_cast<std::int32_t>(bytes));
  // value1 carries the same capability bits that a capabilities reply would report.
  msg->setValue1(static_cast<std::int32_t>(caps.capabilities));
  SendToCore(msg);
}

bool CPrivateIPDriver::ReceiveControlMsgFromStatusDLL(ControlMessage* message) {
  // A null message is accepted and ignored.
  if (message == nullptr) return true;
  {
    std::lock_guard g(m_statusLock);
    // Only the transmitter and range messages change the status returned for eMsg_NetworkStatus.
    // Every message still goes on to the core.
    switch (message->getMsgType()) {
      case eMsg_DisableTransmitter:
        m_status.transmitterOff = 1;
        break;
      case eMsg_EnableTransmitter:
        m_status.transmitterOff = 0;
        break;
      case eMsg_NetworkOutOfRange:
        m_status.outOfRange = 1;
        break;
      case eMsg_NetworkInRange:
        m_status.outOfRange = 0;
        break;
      default:
        break;
    }
  }
  // A capabilities record is rewritten in place: line speed from the configuration, MTU 0 and the
  // driver's bits set. A record shorter than RDNCapabilities is passed on unchanged.
  if (message->getMsgType() == eMsg_NetworkCapabilities && message->getPtr() != nullptr &&
      message->getPtrSize() >= static_cast<std::int32_t>(sizeof(RDNCapabilities))) {
    RDNCapabilities caps;
    std::memcpy(&caps, message->getPtr(), sizeof caps);
    caps.lineSpeed = static_cast<std::uint32_t>(m_config->Bandwidth());
    caps.mtu = 0;
    caps.capabilities |= kCapabilityBits;
    std::memcpy(message->getPtr(), &caps, sizeof caps);
  }
  SendToCore(message);
  return true;
}

void CPrivateIPDriver::UpdateNetworkSpecificFromStatusDLL() { SendNetworkSpecific(); }

namespace {

// The write under way on this thread: the port tells its success through
// the transmit notification, on the writing thread, before write returns.
struct PendingWrite {
  const CPrivateIPDriver* driver;
  bool sent;
};
// Kept per thread, so writes on different threads each see only their own notification.
thread_local PendingWrite* t_pendingWrite = nullptr;

}  // namespace

void CPrivateIPDriver::portPktRXNotify(int value) { sendSimple(eMsg_PacketReceived, eOK, value); }
void CPrivateIPDriver::portPktTXNotify(int value) {
  // Marks only this driver's write on this thread. A notification for another driver, or one on
  // another thread, leaves the write counted as unsent.
  if (t_pendingWrite != nullptr && t_pendingWrite->driver == this) t_pendingWrite->sent = true;
  sendSimple(eMsg_PacketTransmitted, eOK, value);
}

bool CPrivateIPDriver::ReceivePacketFromCore(Packet* packet) {
  // Taken whatever becomes of it: the core hears of every packet once,
  // transmitted from the port's notification or failed from here.
  std::unique_ptr<Packet> owned(packet);
  // A null packet is refused without any failure message.
  if (packet == nullptr) return false;
  // Read before the packet goes to the port, for use in the failure report.
  const std::int32_t length = packet->length();
  PendingWrite write{this, false};
  if (m_bound && m_port != nullptr) {
    m_trace->TraceDebug(ZAN_LOCATION, "Pkt id=%d\tts=%05d\tPacketFromCore", static_cast<int>(packet->getId()),
                        static_cast<int>(packet->Timestamp()));
    // The outer pending write is saved and restored, so a write made during this one leaves the
    // outer write's record in place.
    PendingWrite* outer = t_pendingWrite;
    t_pendingWrite = &write;
    m_port->write(packet);
    t_pendingWrite = outer;
    if (!write.sent) m_trace->TraceDetail(ZAN_LOCATION, "Packet to GW not sent: the port refused it");
  } else {
    m_trace->TraceDetail(ZAN_LOCATION, "Received data to send to GW while no socket bound. Packet discarded");
  }
  // A packet sent while unbound fails as not initialized; one the port refused fails with a plain
  // failure.
  if (!write.sent) sendSimple(eMsg_PacketTransmitFailed, m_bound ? eErrFailed : eErrNotInitialized, length);
  return true;
}

bool CPrivateIPDriver::bindUntilBound() {
  while (m_running && !m_bound) {
    // Each round first waits for m_ready, so a sleeping driver blocks here. A failed wait or a
    // stop ends the loop with false.
    if (plat::waitForSingle(m_ready, plat::INFINITE) != plat::WAIT_OBJECT_0 || !m_running) return false;
    // Another thread (a wake-up, a dial) may have bound meanwhile; binding
    // again would swap the socket under the traffic already on its way.
    if (m_bound) break;
    if (m_sleeping) {
      // Asleep: the wake-up binds; wait until then.
      plat::waitForSingle(m_stop, kRetryBindMs);
      continue;
    }
    if (BindInterface()) return true;
    // Binding is retried every kRetryBindMs until it succeeds, the driver stops or the driver is
    // put to sleep.
    plat::waitForSingle(m_stop, kRetryBindMs);
  }
  return m_bound;
}

std::uint32_t CPrivateIPDriver::ReadThread() {
  plat::waitForSingle(m_ready, plat::INFINITE);
  bindUntilBound();
  Packet* packet = nullptr;
  for (;;) {
    // The thread waits on m_ready before each packet, so it stays idle while the driver sleeps.
    if (plat::waitForSingle(m_ready, plat::INFINITE) != plat::WAIT_OBJECT_0 || !m_running) break;
    // A packet is allocated only when none is pending, using new that does not throw.
    if (packet == nullptr) packet = new (std::nothrow) Packet();
    if (packet == nullptr) {
      // Never read into nothing: that would look like a broken link.
      m_trace->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
      plat::waitForSingle(m_stop, kNoMemoryPauseMs);
      continue;
    }
    if (m_port != nullptr && m_port->ioState() == CPort::IO_CONNECTED && m_port->read(packet) > 0) {
      Packet* received = packet;
      packet = nullptr;
      // The core callback gets the packet; with no callback it is deleted here.
      if (m_onPacket != nullptr) {
        m_onPacket(m_coreContext, received);
      } else {
        delete received;
      }
      continue;
    }
    // A failed read, or a port that is not connected, drops the buffer, unbinds and binds again.
    delete packet;
    packet = nullptr;
    if (!m_running) break;
    if (m_bound) UnbindInterface();
    bindUntilBound();
  }
  delete packet;
  // The dial-up link is closed unless it is marked pre-existing.
  if (!m_preExisting) CloseRasConnection();
  // A driver being destroyed tells the core nothing more; a close it was
  // asked for is confirmed.
  if (!m_destroying) sendSimple(eMsg_CloseInterface, eOK);
  m_trace->TraceInfo(ZAN_LOCATION, "ReadThread() exiting");
  return 0;
}

namespace {

// Address-change requests stay with the IP helper until the next change, so
// an event handed to one must outlive its driver: events come from a pool
// and go back to it. A stale request may later set a pooled event, which
// only makes its next user check its adapters once more.
std::mutex g_eventPoolLock;
std::vector<plat::Event*>& eventPool() {
  // Allocated once and never freed, so the pool stays usable during static destruction.
  static auto* pool = new std::vector<plat::Event*>();
  return *pool;
}

plat::Event* takeEvent() {
  std::lock_guard g(g_eventPoolLock);
  auto& pool = eventPool();
  // An empty pool makes a new manual-reset event that starts unset; a reused event is reset first.
  if (pool.empty()) return new plat::Event(plat::Event::ManualReset, false);
  plat::Event* e = pool.back();
  pool.pop_back();
  e->reset();
  return e;
}

void returnEvent(plat::Event* e) {
  // Null is ignored, and pooled events are never deleted.
  if (e == nullptr) return;
  std::lock_guard g(g_eventPoolLock);
  eventPool().push_back(e);
}

// Default routes whose metric the driver's route changes left at 2 go back
// to 1.
void restoreDefaultRouteMetrics() {
  plat::ULONG size = 0;
  // The first call only sizes the table; any answer other than insufficient buffer with a nonzero
  // size ends the restore.
  if (ZanGetIpForwardTable(nullptr, &size, 0) != plat::ERROR_INSUFFICIENT_BUFFER || size == 0) return;
  std::vector<unsigned char> buffer(size);
  auto* table = reinterpret_cast<plat::MIB_IPFORWARDTABLE*>(buffer.data());
  if (ZanGetIpForwardTable(table, &size, 0) != 0) return;
  for (plat::DWORD i = 0; i < table->dwNumEntries; ++i) {
    // Each row is copied, and only rows with destination 0, mask 0 and metric 2 are changed and
    // written back.
    plat::MIB_IPFORWARDROW row = *plat::tableRow(table, i);
    if (row.dwForwardDest == 0 && row.dwForwardMask == 0 && row.dwForwardMetric1 == 2) {
      row.dwForwardMetric1 = 1;
      ZanSetIpForwardEntry(&row);
    }
  }
}

}  // namespace

bool CPrivateIPDriver::waitThread(std::unique_ptr<plat::Thread>& thread, const char* name) {
  // A thread that was never started counts as ended.
  if (!thread) return true;
  if (plat::waitForSingle(*thread, kThreadWaitMs) == plat::WAIT_OBJECT_0) return true;
  // Logged and left running: the thread object (and all it uses) is only
  // released at the very end, after the thread ended.
  m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(plat::WAIT_TIMEOUT),
                       "WaitForSingleObject()");
  m_trace->TraceInfo(ZAN_LOCATION, "%s thread did not end in time", name);
  return false;
}

CPrivateIPDriver::~CPrivateIPDriver() {
  m_trace->TraceInfo(ZAN_LOCATION, "DTOR");
  // Set first so the read thread, on its way out, sends no close confirmation.
  m_destroying = true;
  // Stopped so that no start-up messages or status thread begin from now on.
  m_initTimer.Stop();
  m_running = false;
  // m_running false and m_stop set end the read thread's loop and cut the driver's pauses short.
  m_stop.set();
  {
    StatusTerminateFn terminate = nullptr;
    {
      plat::Lock g(m_cs);
      terminate = m_statusTerminate;
    }
    // Terminate runs outside m_cs, before the status thread is awaited. A plug-in that finishes
    // loading later is refused by loadStatusPlugin's own check of m_running.
    if (terminate != nullptr) terminate();
  }
  waitThread(m_statusThread, "status");
  {
    // Terminate was called above; unload without calling it twice.
    plat::Lock g(m_cs);
    m_statusTerminate = nullptr;
  }
  // Frees the library without calling Terminate a second time.
  unloadStatusPlugin();
  if (m_rasStatusTimer) m_rasStatusTimer->Stop();
  m_dialTimer->Stop();
  // Wake the read thread: set (not reset) the ready event and close the port.
  m_ready.set();
  UnbindInterface();
  // Closing the port lets a blocked read return, so the read thread reaches its check of
  // m_running.
  if (m_port != nullptr) m_port->close();
  waitThread(m_readThread, "read");
  // Setting the event wakes the watch thread so it can see the stop.
  if (m_adapterEvent != nullptr) m_adapterEvent->set();
  waitThread(m_adapterThread, "adapter watch");
  // The dial timer is stopped: no deadline thread starts any more.
  waitThread(m_deadlineThread, "dial deadline");
  if (!m_preExisting) CloseRasConnection();
  // Once unlinked under the list's lock, this driver cannot be found by a new notifier. The loop
  // below waits up to 100 rounds of 100 ms for a notifier that is already inside.
  privateip::driverList().removeDriver(this);
  // Woken as soon as the notifier leaves, not at the end of a pause.
  for (int i = 0; i < 100 && notifierActive(); ++i) {
    m_trace->TraceInfo(ZAN_LOCATION, "Ras callback thread still active. wait for 100ms");
    plat::waitForSingle(m_notifierIdle, 100);
  }
  // Threads that outlived their wait end here, before anything they use goes.
  m_statusThread.reset();
  m_readThread.reset();
  m_adapterThread.reset();
  m_deadlineThread.reset();
  m_rasStatusTimer.reset();
  m_dialTimer.reset();
  m_ras.reset();
  m_trace->TraceInfo(ZAN_LOCATION, "DTOR");
  // Default-route metrics are restored only where the IP helper was available.
  if (m_ipHelper) restoreDefaultRouteMetrics();
  deletePort(m_port);
  m_port = nullptr;
  m_config.reset();
  returnEvent(m_adapterEvent);
  m_adapterEvent = nullptr;
}
