#pragma once
// ZanTAPI: the modem line. One data call on one telephony line device:
// initialise telephony, find the line by its configured name, place a call
// (dialing a number, or a pass-through call that only opens the modem's
// serial port), answer an offered call, hang up and shut down. All
// telephony work runs as commands on the object's own serializer thread,
// which is also where telephony's messages arrive. The owner learns of call
// progress through its event callback; once the call is connected its
// bytes flow through a ComPort to the owner's data callback.
//
// Owner events, callback(context, event, p1, p2, p3):
//   1       the call ended or could not be made; p1 the reason (a call or
//           line state, or what the caller of hangup/exit passed), p2 the
//           error or the state's detail, p3 the privilege or extra value
//   256     connected, the port runs; p1 1 for an incoming call
//   0x40000 the call went idle on the telephony side; 1, detail, privilege
//
// Drivers reach the port only through the forwarders (write, control,
// getStatus, the settings calls): they hold the modem line's serializer lock
// while they use the port, so a hang-up cannot free it under them.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>

#include "plat/namedevent.h"
#include "plat/serial.h"
#include "plat/sync.h"
#include "plat/tapi.h"
#include "zan/comport.h"
#include "zan/export.h"

class ActiveQueue;
class CTrace;
class QueueItem;
class Serializer;

typedef void (*LineEventCallback)(void* context, std::uint32_t event, std::uint32_t p1, std::uint32_t p2,
                                  std::uint32_t p3);

constexpr std::uint32_t ZANTAPI_EVENT_ENDED = 1;
constexpr std::uint32_t ZANTAPI_EVENT_CONNECTED = 256;
constexpr std::uint32_t ZANTAPI_EVENT_RESET = 0x40000;

// Reasons of the ended event that are not the call or line state just
// reported: the call could not be placed (as if it went idle), or it
// connected but its port could not be taken over.
constexpr std::uint32_t ZANTAPI_REASON_NOT_PLACED = plat::LINECALLSTATE_IDLE;
constexpr std::uint32_t ZANTAPI_REASON_PORT_FAILED = plat::LINECALLSTATE_CONNECTED;
// The error of an ended event whose call was given up while its reply was
// awaited.
constexpr std::uint32_t ZANTAPI_ERROR_WAIT_ABORTED = 1;

// Results of hangup and write, and the status (getLastError) values that
// are not telephony results.
constexpr std::uint32_t ZANTAPI_HANGUP_REPLY_AWAITED = 9;
constexpr unsigned short ZANTAPI_WRITE_NO_CALL = 80;
constexpr unsigned short ZANTAPI_WRITE_NO_PORT = 3;
constexpr std::uint32_t ZANTAPI_STATUS_NOT_TRANSLATED = 2;
constexpr std::uint32_t ZANTAPI_STATUS_NOT_CONSTRUCTED = 3;

class ZAN_EXPORT ZanTAPI {
 public:
  // The object makes its own serializer; the third argument is not read.
  ZanTAPI(ComPortDataCallback dataCallback, void* dataContext, Serializer* ignored);
  ~ZanTAPI();
  ZanTAPI(const ZanTAPI&) = delete;
  ZanTAPI& operator=(const ZanTAPI&) = delete;

  // 0 already initialised; 1 initialisation queued (or already running);
  // 0x80000048 the command queue could not be started; 0x80000032 a name or
  // number that does not fit its field (nothing queued).
  std::uint32_t init(LineEventCallback callback, void* context, const char* lineDeviceName, const char* number,
                     std::uint32_t replyTimeoutMs);
  // Pass-through: initialises the line and places the pass-through call;
  // returns once the line initialisation has ended. 1, or the error.
  std::uint32_t initFakeTAPI(LineEventCallback callback, void* context, const char* lineDeviceName,
                             std::uint32_t replyTimeoutMs);
  // 1 queued; 0x80000050 not initialised; the status after a failed
  // initialisation; 0x8000000F a call is already handled.
  std::uint32_t dial();
  // 0 answering disabled; 1 queued; the status; 0x8000000F; 0x80000050.
  std::uint32_t answer();
  // 0 no call was in progress (the ended event has been sent); 1 hang-up
  // queued, carried out, or already running; ZANTAPI_HANGUP_REPLY_AWAITED.
  std::uint32_t hangup(std::uint32_t reason, std::uint32_t error, std::uint32_t extra);
  // 0 done or nothing to do; 1 another exit is running.
  std::uint32_t exit(std::uint32_t reason, std::uint32_t error, std::uint32_t extra);

  // Forwarders to the connected call's port.
  unsigned short write(const unsigned char* data, unsigned int length);
  int control(unsigned short what, short on);
  short getStatus(unsigned short which);
  plat::DCB* GetCurrentDCB();
  std::uint32_t SetCurrentDCB(plat::DCB* settings);
  std::uint32_t changeBaud(unsigned int rate);

  // The status: 0, the failing telephony result,
  // ZANTAPI_STATUS_NOT_TRANSLATED or ZANTAPI_STATUS_NOT_CONSTRUCTED.
  std::uint32_t getLastError() { return m_status.load(); }
  int errorOccurred() { return m_status.load() != 0 ? 1 : 0; }
  // The port's last error, 0 without port.
  std::int32_t getLastError() const;

  void enableAnswerCall() { m_answerEnabled = true; }
  void disableAnswerCall() { m_answerEnabled = false; }
  void lockHangup() { m_hangupLock.lock(); }
  void unlockHangup() { m_hangupLock.unlock(); }
  void lockShutdown() { m_exitLock.lock(); }
  void unlockShutdown() { m_exitLock.unlock(); }

  // The telephony line callback; instance is the ZanTAPI that opened the
  // line.
  static void lineCallbackFunc(plat::DWORD device, plat::DWORD message, std::uintptr_t instance, std::uintptr_t p1,
                               std::uintptr_t p2, std::uintptr_t p3);

 private:
  enum NamedEventIndex { kInitializing, kDialing, kAnswering, kHangingUp, kWaitToken, kEventCount };

  // Commands, run one at a time by the queue's handler on the line's thread.
  static void msgHandler(void* context, QueueItem* item, bool aged);
  bool queueCommand(std::int32_t type, std::uint32_t reason = 0, std::uint32_t error = 0, std::uint32_t extra = 0);
  void initCall();
  void makeCall();
  void answerCall();
  void hangupCall(std::uint32_t reason, std::uint32_t error, std::uint32_t extra);
  std::int32_t dropLine();

  // Line set-up.
  std::int32_t initializeLine();
  std::uint32_t FindTAPILine(const char* name);
  std::int32_t CheckDeviceCaps();
  std::int32_t openLine();
  std::int32_t CheckLineStatus();
  plat::LINECALLPARAMS* CreateCallParams(const char* address);

  // Queries with their buffers.
  void* CheckAndReAllocBuffer(void* buffer, std::uint32_t size, const char* label);
  plat::LINEDEVCAPS* I_lineGetDevCaps(plat::LINEDEVCAPS* buffer, std::uint32_t deviceId, std::uint32_t apiVersion);
  plat::LINEADDRESSCAPS* I_lineGetAddressCaps(plat::LINEADDRESSCAPS* buffer, std::uint32_t deviceId,
                                              std::uint32_t apiVersion, std::uint32_t addressId,
                                              std::uint32_t extVersion);
  plat::LINEADDRESSSTATUS* I_lineGetAddressStatus(plat::LINEADDRESSSTATUS* buffer, plat::HLINE line,
                                                  std::uint32_t addressId);
  plat::LINECALLSTATUS* I_lineGetCallStatus(plat::LINECALLSTATUS* buffer, plat::HCALL call);
  plat::LINETRANSLATEOUTPUT* I_lineTranslateAddress(plat::LINETRANSLATEOUTPUT* buffer, std::uint32_t deviceId,
                                                    std::uint32_t apiVersion, const char* number);
  std::uint32_t I_lineNegotiateAPIVersion(std::uint32_t deviceId);
  std::uint32_t I_lineNegotiateLegacyAPIVersion(std::uint32_t deviceId);
  std::uint32_t negotiate(std::uint32_t deviceId, std::uint32_t low, const char* label);
  int HandleLineErr(std::int32_t result);
  int HandleReInit();

  // Waits.
  void WaitForEvents(std::initializer_list<NamedEventIndex> events);
  std::int32_t WaitForReply(std::int32_t request);
  std::int32_t WaitForCallState(std::uint32_t state);
  void setEvent(NamedEventIndex e);
  void resetEvent(NamedEventIndex e);
  void wakeWaits();
  bool onLineThread() const;
  int pumpOne();
  void pumpAll();

  // Messages (the line events half).
  void DoLineCallState(std::uintptr_t device, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t p3);
  bool HandleForeignCall(plat::HCALL call, std::uint32_t state);
  bool AcceptPrivilege(std::uint32_t state, std::uint32_t detail, std::uint32_t privilege);
  void DoCallState(plat::HCALL call, std::uint32_t state, std::uint32_t detail, std::uint32_t privilege);
  void DoLineCallInfo(std::uintptr_t device, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t p3);
  void DoLineClose(std::uintptr_t device, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t p3);
  void DoLineDevState(std::uintptr_t device, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t p3);
  void DoLineReply(std::uintptr_t device, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t p3);
  void DoLineCreate(std::uintptr_t device, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t p3);
  std::uint32_t HandleCallStateConnected();
  void HandleErrorConnecting(std::int32_t error);
  void traceDisconnectMode(std::uint32_t mode);
  void SendIdleEvent(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3);
  void SendConnectedEvent(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3);
  void SendResetEvent(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3);
  static void* allocBuffer(std::uint32_t size);
  static std::uint32_t bufferSize(const void* buffer);
  static void freeBuffer(void* buffer);

  // The line's and the call's state.
  std::atomic<std::uint32_t> m_status{0};
  std::atomic<plat::HLINEAPP> m_lineApp{0};
  std::uint32_t m_numDevs = 0;
  std::atomic<bool> m_hangingUp{false};
  std::atomic<bool> m_initializing{false};
  std::atomic<bool> m_callInProgress{false};
  // A dial answered "re-initialise" is retried once; each dial() starts afresh.
  std::atomic<bool> m_dialRetried{false};
  std::atomic<plat::HCALL> m_hCall{0};
  std::atomic<plat::HLINE> m_hLine{0};
  std::uint32_t m_deviceId = 0;
  std::uint32_t m_apiVersion = 0;
  std::atomic<std::uint32_t> m_callState{0};
  char m_displayableNumber[1024] = {};
  char m_dialableNumber[1024] = {};
  char m_number[1024] = {};
  char m_lineDeviceName[1024] = {};
  std::atomic<bool> m_connected{false};
  std::uint32_t m_mediaMode = plat::LINEMEDIAMODE_DATAMODEM;
  std::uint32_t m_bearerMode = plat::LINEBEARERMODE_VOICE;
  std::uint32_t m_privileges = plat::LINECALLPRIVILEGE_OWNER | plat::LINECALLPRIVILEGE_MONITOR;
  std::uint32_t m_callParamFlags = plat::LINECALLPARAMFLAGS_IDLE;
  std::atomic<bool> m_incoming{false};
  std::atomic<bool> m_answerEnabled{true};
  std::atomic<bool> m_replyReceived{false};
  std::atomic<std::int32_t> m_replyResult{0};
  std::atomic<std::int32_t> m_awaitedRequest{0};
  std::atomic<bool> m_callStateSeen{false};
  std::unique_ptr<CTrace> m_trace;
  std::unique_ptr<ComPort> m_comPort;
  ComPortDataCallback m_dataCallback = nullptr;
  void* m_dataContext = nullptr;
  std::atomic<void*> m_eventContext{nullptr};
  std::unique_ptr<Serializer> m_serializer;
  std::atomic<LineEventCallback> m_eventCallback{nullptr};
  std::unique_ptr<ActiveQueue> m_queue;
  std::unique_ptr<plat::NamedEvent> m_events[kEventCount];
  bool m_passThrough = false;
  plat::CriticalSection m_exitLock;
  plat::CriticalSection m_hangupLock;

  // What exit, hang-up and the waits need to hand over safely between threads.
  // The serializer thread's id, known from its first command.
  std::atomic<std::uint32_t> m_lineThread{0};
  // The named events this object has reset and not yet set again; on its
  // own thread a wait skips them, since only this thread would set them.
  std::atomic<unsigned> m_heldEvents{0};
  // Wakes the reply and call-state waits when a flag they watch changes.
  plat::Event m_wake{plat::Event::AutoReset};
  // A queued hang-up's values, for an exit that must carry it out itself.
  std::atomic<bool> m_hangupQueued{false};
  std::uint32_t m_queuedHangup[3] = {};
  // Offered calls not taken; deallocated when they go idle.
  std::mutex m_offersLock;
  std::set<plat::HCALL> m_unansweredOffers;
  // A take-over failure is reported even in pass-through mode.
  std::atomic<bool> m_reportHangup{false};
};
