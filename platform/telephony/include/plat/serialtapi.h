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
// - Drop: a modem that said "NO CARRIER" to the call's user since its
//   "CONNECT" (the device's input is watched while the call's user holds
//   it) is in command mode and gets "AT" only. Otherwise DTR low for a
//   second, high again; a modem that answers with "NO CARRIER" gets "AT".
//   One that says nothing may still be online, so
//   it gets no "AT" (data to the far end) but the escape "+++" between
//   silences longer than its guard time (S12, read at the dial) and "ATH0",
//   whose "OK" is checked; tried twice, then the device is closed.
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

 private:
  // What the modem said on a connected call's device while another owner
  // read it: whether it ended the call itself ("NO CARRIER" after the last
  // "CONNECT"), so that a drop knows it is back in command mode.
  struct CallInput {
    void feed(const BYTE* data, DWORD n);
    bool onHook();

   private:
    std::mutex m_;
    hayes::LineReader reader_;
    bool onHook_ = false;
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
  };

  ActiveCall* find(CallId id);
  void setState(CallId id, DWORD state, DWORD mode);
  bool hasActiveCall(DWORD deviceId);
  void post(DWORD deviceId, Job job);
  void reapWorkers(std::vector<std::unique_ptr<Worker>>& out);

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
