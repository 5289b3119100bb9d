#pragma once
// The telephony provider for real use: each line device is a serial device
// named in a settings file of the install folder ("telephony.ini"), one
// line per device:
//
//   # line name = device path
//   Radio Modem on ttyUSB0 = /dev/ttyUSB0
//
// Blank lines, comments ("#" or ";") and section headers are skipped; a
// line without "=", with an empty name or with a path that is not absolute
// is ignored; the first entry of a name wins.
//
// A pass-through call (bearer mode PASSTHROUGH) opens nothing by itself: it
// replies and reports CONNECTED, and lineGetID "comm/datamodem" opens the
// device and hands it over. Where the device's worker (below) holds the
// device, it gives it to the call before it reports CONNECTED, so the
// call's open is never refused by the provider itself; a worker whose line
// closed goes on for the device's next line rather than hold the device
// against it. A device held by another program is LINEERR_ALLOCATED.
//
// Other calls speak to a Hayes-style modem on the device, one worker thread
// per line device (running while a line of the device is open):
// - Dial: open the device (exclusive, raw 8N1), raise DTR, "ATE0V1Q0",
//   "ATS7?" (the modem's carrier wait), "ATS12?" (its escape guard time),
//   then "ATDT" and the number; DIALING,
//   PROCEEDING, then CONNECTED (the rate from "CONNECT <speed>") or
//   DISCONNECTED with the mode the result stands for. No result within the
//   carrier wait and a margin: a CR aborts the dial, DISCONNECTED/UNAVAIL.
//   A dial that fails before it starts (the device cannot be opened, the
//   modem does not take commands) is answered by its failed reply alone.
// - Answer: while a line of the device is open with owner privilege and no
//   call is on it, the worker holds the device and watches for "RING" (or
//   the ring indicator); a ring offers a new call, and rings that stop for
//   8 s end the offer. lineAnswer sends "ATA" and goes on as a dial. A
//   device that goes away under this watch is reported to the device's
//   lines as LINEDEVSTATE_OUTOFSERVICE, once until it is opened again.
// - The device opened again (the watch's retries, a dial, a hang-up after
//   the call's user let go, a pass-through call) is only the one first
//   opened at the path (DeviceIdentity): a pseudo-terminal whose far side
//   closed is gone for good, and its number, handed out again at once,
//   leads to another program's device, which is never opened, let alone
//   locked. A line device whose device is gone or replaced stays out of
//   service (reported as above) and its dials fail.
// - Drop: a modem whose last words to the call's user were "NO CARRIER"
//   (the device's input is watched while the call's user holds it; the same
//   text inside the far end's data, with data after it, is no result) is in
//   command mode and gets "AT" only. Otherwise DTR low for a
//   second, high again; a modem that answers with "NO CARRIER" gets "AT".
//   One that says nothing may still be online, so
//   it gets no "AT" (data to the far end) but the escape "+++" between
//   silences longer than its guard time (S12, read at the dial) and "ATH0",
//   whose "OK" is checked; tried twice, then the device is closed. The
//   whole hang-up ends within Timing::hangupLimitMs: past it the device is
//   closed too.
// - A connected call whose carrier drops is reported DISCONNECTED/NORMAL.
// The device of a connected call is handed over by lineGetID, the same way
// as a pass-through call's. Every reply is awaited for a bounded time on the
// platform's clock; reports are made without the provider's lock held.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plat/hayes.h"
#include "plat/serial.h"
#include "plat/telephony.h"

namespace plat {

class SerialTelephony final : public TelephonyProvider {
 public:
  struct Entry {
    std::string name;
    std::string path;
  };

  // Reads the settings file; null with *error set when it cannot be read.
  static std::shared_ptr<SerialTelephony> fromFile(const std::string& path, DWORD* error);
  static std::vector<Entry> parse(const std::string& text);

  // Where the machine's serial devices are looked for; tests point both
  // roots at a tree of their own.
  struct ScanRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
  };
  // The machine's serial devices as lines, each device once: every link in
  // dev/serial/by-id (named by the link), then ttyS<n> with a UART behind
  // it (sys/class/tty/ttyS<n>/type not 0, or where that is missing the
  // device's own TIOCGSERIAL), ttyUSB<n> and ttyACM<n> (named by the device),
  // each kind in number order. A device reached through a by-id link is not
  // listed again under its own name.
  static std::vector<Entry> scanDevices(const ScanRoots& roots);
  // The named lines first, then the scanned devices that no named line
  // reaches and whose name none takes.
  static std::vector<Entry> withScanned(std::vector<Entry> named, const ScanRoots& roots);

  // Time-outs of the modem dialogue, in milliseconds of the platform clock.
  struct Timing {
    std::uint32_t commandMs = 5000;       // the reply to a command
    std::uint32_t carrierMarginMs = 10000;  // added to the modem's carrier wait
    std::uint32_t defaultCarrierWaitMs = 50000;  // when the modem does not say
    std::uint32_t dtrLowMs = 1000;
    std::uint32_t guardMs = 1000;          // the least silence around "+++"; the modem's S12 if longer
    std::uint32_t guardMarginMs = 250;     // added to the guard time
    std::uint32_t ringGapMs = 8000;        // rings that stop this long end the offer
    // The longest a drop may spend hanging the modem up before it lets go
    // of the device (which drops DTR for good): its owner waits for the
    // call's end, and a modem that heeds neither DTR nor the escape would
    // keep it waiting for two escapes and their checks.
    std::uint32_t hangupLimitMs = 6000;
    std::uint32_t pollMs = 10;             // real time between looks at the device
  };

  explicit SerialTelephony(std::vector<Entry> entries) : SerialTelephony(std::move(entries), Timing()) {}
  SerialTelephony(std::vector<Entry> entries, const Timing& timing);
  ~SerialTelephony() override;
  SerialTelephony(const SerialTelephony&) = delete;
  SerialTelephony& operator=(const SerialTelephony&) = delete;

  DWORD deviceCount() override;
  LONG deviceInfo(DWORD deviceId, LineDeviceInfo& info) override;
  LONG openLine(DWORD deviceId, DWORD privileges, DWORD mediaModes) override;
  void closeLine(DWORD deviceId, DWORD privileges) override;
  LONG addressStatus(DWORD deviceId, DWORD& features, DWORD& activeCalls) override;
  LONG makeCall(DWORD deviceId, CallId call, DWORD requestId, const std::string& number,
                const CallRequest& request) override;
  LONG answer(CallId call, DWORD requestId) override;
  LONG drop(CallId call, DWORD requestId) override;
  void deallocate(CallId call) override;
  LONG callStatus(CallId call, CallStatusInfo& status) override;
  LONG callInfo(CallId call, CallInfoData& info) override;
  LONG callDeviceName(CallId call, std::string& name) override;
  LONG openCallDevice(CallId call, std::unique_ptr<SerialDevice>& device) override;
  LONG lineDeviceName(DWORD deviceId, std::string& name) override;

  // Whether every device's worker waits, having seen the platform clock at
  // now or later: for a test on a manual clock, which moves it on only once
  // the modem dialogue has caught up with it. A worker that does not is
  // woken to look.
  bool caughtUp(std::uint64_t now);

 private:
  // What the modem said on a connected call's device while another owner
  // read it: whether it ended the call itself ("NO CARRIER" as the last
  // thing on the line), so that a drop knows it is back in command mode.
  struct CallInput {
    void feed(const BYTE* data, DWORD n);
    bool onHook();

   private:
    std::mutex m_;
    std::string tail_;  // the last bytes read
  };
  struct ActiveCall {
    CallId id = 0;
    DWORD deviceId = 0;
    DWORD state = LINECALLSTATE_IDLE;
    DWORD stateMode = 0;
    CallRequest request;
    DWORD rate = 0;
    bool modem = false;     // carried by the modem's commands, not pass-through
    bool dropping = false;  // a drop was asked for
    // The open device of a modem call once it connected, until lineGetID
    // takes it.
    std::unique_ptr<SerialDevice> device;
    std::shared_ptr<CallInput> input;
  };
  struct Job {
    enum class Kind { Dial, Answer, Drop, PassThrough } kind;
    CallId call;
    DWORD requestId;
    std::string number;
  };
  class Worker;
  struct LineDevice {
    int opens = 0;
    int owners = 0;
    std::deque<Job> jobs;
    std::unique_ptr<Worker> worker;
    // The device the provider first opened at the line's path; only that
    // device is opened again, never one that took the path afterwards.
    DeviceIdentity identity;
    // A pseudo-terminal whose far side closed: gone for good.
    bool gone = false;
  };

  ActiveCall* find(CallId id);
  void setState(CallId id, DWORD state, DWORD mode);
  bool hasActiveCall(DWORD deviceId);
  void post(DWORD deviceId, Job job);
  void reapWorkers(std::vector<std::unique_ptr<Worker>>& out);
  // Opens the line device's own device (see LineDevice::identity); a device
  // gone for good or replaced fails with ERROR_FILE_NOT_FOUND.
  std::unique_ptr<SerialDevice> openOwnDevice(DWORD deviceId, DWORD* error);
  // The device of the line device failed under the provider.
  void deviceFailed(DWORD deviceId, const SerialDevice& device);
  bool deviceGone(DWORD deviceId);

  const std::vector<Entry> entries_;
  const Timing timing_;
  std::mutex m_;
  std::condition_variable wake_;
  std::vector<ActiveCall> calls_;
  std::map<DWORD, LineDevice> devices_;
  // Workers of closed lines, told to stop; joined where no lock is held.
  std::vector<std::unique_ptr<Worker>> retired_;
  CallId nextIncoming_ = 1ull << 56;
};

}  // namespace plat
