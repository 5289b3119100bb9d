#pragma once
// The private-IP network driver: the core's packets to the gateway as UDP
// datagrams (plain, or inside WTLS) over a LAN adapter that is up, or over a
// dial-up link the driver dials itself. No driver frame: every export runs
// on the core's calling thread, and the driver's own threads call the
// core's callbacks directly.
//
// Threads that enter a driver: the core's (exports), the read thread, the
// adapter watch thread, the status thread, the dial-up notifier thread, the
// host's main window thread (both threaded timers), the port library's
// threads (packet notifications) and the status plug-in's.
//
// Lock order: m_cs (adapter list, bind, network-specific text, the plug-in's
// entry points) before the driver registry and the connection list; no lock
// is held while a core callback runs, except m_cs around the adapter-list
// and bind messages, as the core expects them in that order.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "plat/module.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "rdn.h"
#include "zan/export.h"
#include "zan/install.h"
#include "zan/iphlp.h"
#include "zan/threadedtimer.h"
#include "zanport/port.h"

class CTrace;
class CPrivateIPConfig;
class CRouteManager;
class ControlMessage;
class Packet;
struct RasApi;

// The status plug-in's entry points.
using StatusInitializeFn = unsigned char (*)(class CPrivateIPDriver* driver);
using StatusTerminateFn = void (*)();
using StatusCapabilitiesFn = void (*)(RDNCapabilities* capabilities);
using StatusHandleRequestFn = void (*)(ControlMessage* request);
using StatusNetworkSpecificFn = char* (*)();

class ZAN_EXPORT CPrivateIPDriver : public CPortPktRX, public CPortPktTX {
 public:
  // RAS states.
  enum RasState : int { RasIdle = 0, RasDialing = 1, RasUp = 2, RasClosing = 3, RasRedialing = 4 };
  // Event codes of this driver.
  static constexpr std::uint32_t kEvtAdapter = 0x40020009u;     // "%s": selected adapter
  static constexpr std::uint32_t kEvtRasError = 0x4002000Au;    // "%s": RAS error text
  static constexpr std::uint32_t kEvtRasMissing = 0x40020010u;  // dial-up library missing
  static constexpr std::uint32_t kEvtLinkLost = 0x40020011u;    // "%s": phonebook entry
  static constexpr std::uint32_t kEvtRedial = 0x40020012u;      // "%s": phonebook entry
  static constexpr std::uint32_t kEvtNoAdapter = 0x4002034Fu;   // no adapter
  // The core's adapter-list record and its bounds.
  static constexpr std::int32_t kAdapterListBytes = static_cast<std::int32_t>(sizeof(AdapterList));
  static constexpr std::uint32_t kMaxAdapters = 10;

  CPrivateIPDriver(void* coreContext, RDNPacketCallback onPacket, RDNEventCallback onEvent);
  ~CPrivateIPDriver() override;
  CPrivateIPDriver(const CPrivateIPDriver&) = delete;
  CPrivateIPDriver& operator=(const CPrivateIPDriver&) = delete;

  bool Initialize(const char16_t* section, const char* dialString);

  // From the core (the exports).
  bool ReceivePacketFromCore(Packet* packet);
  bool ReceiveControlMsgFromCore(ControlMessage* message);

  // From the status plug-in.
  bool ReceiveControlMsgFromStatusDLL(ControlMessage* message);
  void UpdateNetworkSpecificFromStatusDLL();

  // Port notifications.
  void portPktRXNotify(int value) override;
  void portPktTXNotify(int value) override;

  // LAN binding and adapter watch.
  bool BindInterface();
  void UnbindInterface();
  // False when the adapters could not be read (nothing changed then).
  bool CheckAdapters();
  static std::uint32_t StaticAdapterPollThread(void* driver);
  static void ConvertT2W(const char* in, char16_t* out);
  static void ConvertW2T(const char16_t* in, char* out);

  // Dial-up.
  // A redial that dials sets the state to redialing; one that adopts a
  // connected link, to up.
  bool StartRasDial(bool redial = false);
  static void StaticRasDialCallBack(std::uint32_t connection, std::uint32_t message, std::uint32_t state,
                                    std::uint32_t error, std::uint32_t extendedError);
  void RasDialCallBack(std::uint32_t state, std::uint32_t error);
  static void StaticPollRasStatus(void* connection);
  void PollRasStatus(std::uintptr_t connection);
  bool RetryRasDial();
  bool RetryRC(std::uint32_t code) const;
  void CloseRasConnection();
  void GetDefaultRasNumber(const char* entry, std::string& number);
  void TraceRasError(std::uint32_t code);
  void startRasStatusTimer();
  // How long a dial may go without connecting or failing.
  static constexpr std::uint32_t kDialTimeoutMs = 60000;

  static void SendInitMessages(void* driver);

  // For tests and the status plug-in.
  bool isBound() const { return m_bound.load(); }
  bool isRunning() const { return m_running.load(); }
  int rasState() const { return m_rasState.load(); }
  // The dial-up link's status check runs (armed just after the link is up).
  bool rasStatusPolling() const { return m_rasStatusTimer->isStarted(); }
  bool preExisting() const { return m_preExisting.load(); }
  std::uint32_t boundAddress() const { return m_boundAddress.load(); }
  std::uint32_t nextHop() const { return m_nextHop.load(); }
  // Adapter checks the watch thread has finished.
  unsigned watchRounds() const { return m_watchRounds.load(); }
  int retries() const { return m_retries.load(); }
  RDNNetworkStatus networkStatus() const;
  CPrivateIPConfig* config() const { return m_config.get(); }
  CPort* port() const { return m_port; }
  std::uintptr_t rasConnection() const { return m_rasConnection.load(); }
  // A copy of the adapter list; false when there is none yet.
  bool adapterList(AdapterList& out);
  bool statusPluginLoaded();

 private:
  friend struct PrivateIPDriverAccess;

  void SendToCore(ControlMessage* message);
  void sendSimple(int type, int rc = 0, std::int32_t value1 = 0);
  void SendNetworkSpecific();
  RDNCapabilities capabilities(std::uint32_t mtu);
  void sendCapabilities(std::uint32_t mtu);
  void StatusInitThread();
  bool loadStatusPlugin();
  void unloadStatusPlugin();
  bool notifierActive();  // read under the driver list's lock
  std::uint32_t ReadThread();
  std::uint32_t AdapterPollThread();
  bool bindUntilBound();
  void handleAdapters(const ControlMessage& message);
  bool loadRasLibrary();
  bool waitThread(std::unique_ptr<plat::Thread>& thread, const char* name);
  void startInitTimer();
  // Starts the adapter watch once, when the IP helper is there.
  void startAdapterWatch();
  void startDialDeadline(std::uintptr_t connection);
  static void StaticDialDeadline(void* driver);
  void DialDeadline();

  // State.
  std::atomic<bool> m_bound{false};
  plat::Event m_ready{plat::Event::ManualReset, false};
  plat::Event* m_adapterEvent = nullptr;  // from a pool: a pending address-change request may still set it
  plat::Event m_stop{plat::Event::ManualReset, false};  // wakes the driver's own pauses at destruction
  std::atomic<int> m_retries{0};
  std::unique_ptr<ThreadedTimer> m_rasStatusTimer;
  // Ends a dial that is never answered; fires on the host's main window
  // thread and acts only on the dial it was started for.
  std::unique_ptr<ThreadedTimer> m_dialTimer;
  std::atomic<std::uintptr_t> m_dialDeadlineFor{0};
  // Handles an unanswered dial (set on the window thread only).
  std::unique_ptr<plat::Thread> m_deadlineThread;
  std::atomic<std::uintptr_t> m_rasConnection{0};
  void* m_coreContext;
  RDNPacketCallback m_onPacket;
  RDNEventCallback m_onEvent;
  std::unique_ptr<CTrace> m_trace;
  std::unique_ptr<CPrivateIPConfig> m_config;
  CPort* m_port = nullptr;
  std::atomic<std::uint32_t> m_boundAddress{0};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_sleeping{false};
  std::atomic<bool> m_destroying{false};
  mutable std::mutex m_statusLock;
  RDNNetworkStatus m_status{};
  std::unique_ptr<plat::Thread> m_readThread;
  std::unique_ptr<plat::Thread> m_adapterThread;
  std::unique_ptr<RasApi> m_ras;
  ThreadedTimer m_initTimer;
  // The status plug-in, under m_cs once loaded.
  plat::HMODULE m_statusModule = nullptr;
  StatusInitializeFn m_statusInitialize = nullptr;
  StatusTerminateFn m_statusTerminate = nullptr;
  StatusCapabilitiesFn m_statusCapabilities = nullptr;
  StatusHandleRequestFn m_statusHandleRequest = nullptr;
  StatusNetworkSpecificFn m_statusNetworkSpecific = nullptr;
  std::unique_ptr<plat::Thread> m_statusThread;
  std::atomic<int> m_rasState{RasIdle};
  std::atomic<bool> m_rasNotifierActive{false};
  plat::Event m_notifierIdle{plat::Event::ManualReset, true};  // set while no notifier runs
  std::unique_ptr<AdapterList> m_adapterList;
  plat::CriticalSection m_cs;
  std::atomic<std::uint32_t> m_nextHop{0};
  std::atomic<unsigned> m_watchRounds{0};
  // The last adapter check's failure (0: it read the adapters).
  std::atomic<std::uint32_t> m_checkError{0};
  std::atomic<std::uint32_t> m_lastBoundAddress{0};
  ZAN_PLATFORM m_platform;
  std::atomic<bool> m_preExisting{false};
  std::unique_ptr<CRouteManager> m_routeManager;
  bool m_ipHelper = false;  // IP helper available (fixed at start)
};

// The driver registry: the drivers alive now, and the most recent one.
// A null-handle request reaches the most recent driver only while the
// registry holds it, and never while it is being destroyed.
namespace privateip {
void registerDriver(CPrivateIPDriver* driver);
void unregisterDriver(CPrivateIPDriver* driver);
// Runs fn on the most recent live driver under the registry's lock; false
// when there is none.
template <class Fn>
bool withMostRecent(Fn&& fn);
bool withMostRecentImpl(bool (*fn)(CPrivateIPDriver*, void*), void* arg);
template <class Fn>
bool withMostRecent(Fn&& fn) {
  return withMostRecentImpl([](CPrivateIPDriver* d, void* a) { return (*static_cast<Fn*>(a))(d); }, &fn);
}

// The dial-up connections and their drivers (m_DriverList).
struct DriverNode {
  CPrivateIPDriver* driver;
  std::uintptr_t connection;
  DriverNode* previous;
  DriverNode* next;
};
class CPrivateIPDriverList {
 public:
  ~CPrivateIPDriverList();
  // Puts a node at the head.
  void add(CPrivateIPDriver* driver, std::uintptr_t connection);
  // Unlinks and frees the driver's node of that connection; false when none.
  bool remove(CPrivateIPDriver* driver, std::uintptr_t connection);
  // Unlinks and frees every node of the driver.
  void removeDriver(CPrivateIPDriver* driver);
  std::size_t size();
  std::size_t countOf(CPrivateIPDriver* driver);
  // The list's lock, held while a notifier finds its driver and marks
  // itself active, so destruction (which unlinks under it) waits for that.
  std::recursive_mutex& lock() { return m_lock; }
  // The connection's driver; null when none. Under lock().
  CPrivateIPDriver* find(std::uintptr_t connection);

 private:
  void unlink(DriverNode* node);
  std::recursive_mutex m_lock;
  DriverNode* m_head = nullptr;
};
CPrivateIPDriverList& driverList();
}  // namespace privateip
