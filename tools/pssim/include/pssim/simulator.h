#pragma once
// A Hayes modem on the far side of a pseudo-terminal, with the dial-up
// gateway behind it.
//
// The modem: AT, ATZ, AT&F, ATE, ATV, ATQ, ATS (set and "?"), ATD (T/P),
// ATA, ATH, ATO, answered with OK or ERROR (words or digits as ATV says);
// a dial answers CONNECT at the set speed, or the failure it was told to,
// or nothing. Online, a DTR drop (on the slave's simulated line) or "+++"
// between guard times and ATH ends the call with NO CARRIER; carrier and
// ring are set on the simulated line, so a serial device of this process
// sees them.
//
// The gateway: checks each frame's FCS, echoes an address frame's address
// (0xDF) and data, may end the call when the client's terminate frame comes
// (NO CARRIER, carrier off), and on command sends a terminate frame (0xEE), calls the
// client back after it hangs up, or misbehaves (wrong address echo, bad FCS,
// an escaped flag, an over-long frame, garbage, a carrier drop mid-call).
//
// It can also go silent (reads and answers nothing, does nothing) or vanish
// (its end of the pseudo-terminal is closed), fail every hang-up, ignore DTR
// or the escape, keep guard times around "+++" as S12 says, answer the
// client's terminate frame with its own, and end a call without its NO
// CARRIER reaching the client. Data with the modem's words in it is sent as
// any other (sendData, or sendRaw for a frame in pieces).
//
// Everything it received and sent is logged; every wait takes a time-out;
// its own times run on real time, so a test on the manual clock does not
// stop it; only the escape's guard times run on the platform clock, the
// clock its peer's pauses run on.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pssim/hdlc.h"
#include "simroad/event_log.h"
#include "simroad/io_thread.h"

namespace plat {
class SimulatedLine;
}

namespace pssim {

// What a dial is answered with.
enum class DialResult { Connect, Busy, NoDialTone, NoDialToneSpaced, NoAnswer, NoCarrier, Error, Silent };

struct Options {
  std::uint32_t connectSpeed = 28800;
  DialResult dialResult = DialResult::Connect;
  int connectDelayMs = 0;    // from the dial (or ATA) to its result
  bool echo = true;          // the modem starts with ATE1, as after power-up
  bool ignoreDtr = false;    // a DTR drop does not hang up (then "+++ATH" does)
  bool ignoreEscape = false; // "+++" does not return to commands
  // The escape "+++" needs S12 fiftieths of a second of silence before and
  // after it, on the platform clock; false: a chunk ending in "+++" is one.
  bool guardTime = false;
  int s12 = 50;
  bool modemLines = true;    // carrier shown on the line; false: only in-band results
  bool failHangup = false;   // neither DTR nor ATH ends a call (ATH answers ERROR)
  bool silent = false;       // see setSilent
  bool echoAddress = true;   // echo an address frame's address (0xDF)
  bool echoData = true;      // send each data frame's payload back
  bool wrongAddress = false; // the echoed address differs in its last byte
  int callbackDelayMs = -1;  // >= 0: ring this long after the client hung up following a call
  bool hangUpOnTerminate = false;  // the gateway ends the call on the client's terminate frame
  // The far end's hang-up (its terminate, a carrier drop) reaches the client
  // without the modem's NO CARRIER, as when those words are lost on the way.
  bool quietHangUp = false;
  // The gateway answers the client's terminate frame with its own (before
  // it ends the call, when it does).
  bool answerTerminate = false;
  int ringIntervalMs = 200;
  bool keepLog = true;
};

struct LogEntry {
  enum class Kind {
    Command,     // an AT command line from the client (text)
    Result,      // a result line we sent (text)
    FrameIn,     // a good frame body from the client (bytes)
    BadFrameIn,  // a broken frame from the client (text: why)
    FrameOut,    // a frame body we sent
    RawOut,      // bytes sent as they are
    Line,        // "carrier on", "carrier off", "dtr drop", "escape", "ring", "vanished",
                 // "frame in command mode", "command in data mode"
  };
  Kind kind = Kind::Line;
  std::string text;
  Bytes bytes;

  std::string describe() const;
};

class Simulator {
 public:
  static std::unique_ptr<Simulator> open(const Options& options, std::string* error);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  void stop();
  const std::string& slavePath() const { return slavePath_; }

  // Settings; each takes effect with the next thing handled.
  void setDialResult(DialResult r);
  void setConnectDelay(int ms);
  void setIgnoreDtr(bool on);
  void setIgnoreEscape(bool on);
  void setEchoAddress(bool on);
  void setEchoData(bool on);
  void setWrongAddress(bool on);
  void setCallbackDelay(int ms);
  void setHangUpOnTerminate(bool on);
  void setQuietHangUp(bool on);
  void setAnswerTerminate(bool on);
  void setModemLines(bool on);
  // Escape with guard times of the given fiftieths of a second (S12).
  void setGuard(int fiftieths);
  // Hang-ups fail: neither DTR nor ATH ends a call.
  void setFailHangup(bool on);
  // Reads and drops everything, answers nothing and carries out nothing
  // (actions and rings included) until told otherwise.
  void setSilent(bool on);
  // Gone for good: its end of the pseudo-terminal is closed.
  void vanish();

  // Actions.
  void ring(int times);           // RING lines (and the ring indicator) while on hook
  void sendTerminate();           // a 0xEE frame from the gateway
  void sendData(const Bytes& payload);
  void sendBody(const Bytes& body);  // FF and type included
  void sendBadFcs(const Bytes& payload);
  void sendEscapedFlag();
  void sendOverlong();
  void sendGarbage();
  void sendRaw(const Bytes& bytes);
  void dropCarrier();             // the far end hangs up: NO CARRIER, carrier off

  bool online() const;
  std::vector<LogEntry> log() const;
  std::vector<Bytes> framesIn() const;
  std::vector<std::string> commands() const;
  std::size_t count(LogEntry::Kind k) const;
  void clearLog();
  bool waitFor(const std::function<bool(const std::vector<LogEntry>&)>& pred, int timeoutMs) const;
  bool waitForCount(LogEntry::Kind k, std::size_t n, int timeoutMs) const;
  // Waits until the modem has taken in and answered every byte written to
  // it so far and seen every DTR drop: its thread waits for input with none
  // unread and no action queued. A test on the manual clock waits for this before it moves the
  // clock, so that no answer on its way is overtaken by a time-out. Its own
  // real-time work (a connect delay, rings, a callback) may still be due.
  bool waitIdle(int timeoutMs);
  // Waits until the driver's side has read everything the modem wrote.
  bool waitTaken(int timeoutMs) const;
  // Called for each entry as it is logged, without the log's lock held.
  void setObserver(std::function<void(const LogEntry&)> observer);

 private:
  using Clock = std::chrono::steady_clock;
  enum class Mode { Command, Dialing, Online, Escaped };
  struct Command {
    enum class Type { Ring, Body, Raw, DropCarrier, Guard } type;
    Bytes bytes;
    int count = 0;
  };

  Simulator(int fd, std::string slave, const Options& o);
  void post(Command c);
  void run();
  void checkDtr();
  void handleBytes(const std::uint8_t* d, std::size_t n);
  void handleCommandByte(std::uint8_t b);
  void runCommandLine(const std::string& line);
  void handleFrame(const Deframer::Out& f);
  void startConnect(bool incoming);
  void finishConnect();
  void hangUp(bool sayNoCarrier);
  void result(const char* word, int code);
  void resultText(const std::string& text);
  void writeBytes(const Bytes& b);
  void sendFrameBody(const Bytes& body);
  void note(LogEntry e);
  void setCarrier(bool on);

  int fd_;
  int holdFd_ = -1;  // the slave side, held for the simulator's life
  const std::string slavePath_;
  std::shared_ptr<plat::SimulatedLine> line_;
  simroad::IoThread io_;
  simroad::CommandQueue<Command> commands_{io_};

  mutable std::mutex m_;
  Options opt_;
  simroad::EventLog<LogEntry> log_;
  bool online_ = false;

  // I/O thread state.
  Mode mode_ = Mode::Command;
  bool echo_ = true;
  bool verbose_ = true;
  bool quiet_ = false;
  int s_[256] = {};
  std::string cmdLine_;
  Deframer deframer_;
  Clock::time_point connectDue_;
  bool incoming_ = false;
  std::atomic<int> dtrDropsSeen_{0};  // read by waitIdle
  std::atomic<bool> vanished_{false};
  int plusCount_ = 0;
  Clock::time_point lastRx_;
  std::uint64_t lastRxTick_ = 0;  // the platform clock, for guard times
  std::uint64_t plusDoneTick_ = 0;
  int ringsLeft_ = 0;
  Clock::time_point nextRing_;
  bool callbackPending_ = false;
  Clock::time_point callbackDue_;
};

}  // namespace pssim
