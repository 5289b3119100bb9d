#pragma once
// A Mobitex radio modem on the far side of a pseudo-terminal, which also
// plays the network and the gateway behind it. It answers the driver's init
// frame as MASC 1 ('B') or MASC 2 ('%'), acknowledges every long frame,
// answers the status requests ("F P" with its MAN, "F Z01", "F A02", ...),
// polls and acknowledgement requests, sends the network's FLEXLIST once the
// driver knows its MAN, reports each MPAK's delivery ("F H d") and, as the
// gateway, echoes each data MPAK back with the two MANs swapped. Its own
// frames go out one at a time and wait for the driver's acknowledgement.
//
// Tests script faults: the MASC 2 init answered as MASC 1 or with '~',
// acknowledgements repeated, '-', or withheld, frames of any kind held back
// until the test lets them go (late, on whatever clock the test runs),
// polls or the init ignored,
// broken frames, a break or a DSR drop (simulated line), any status text,
// delivery reports 'N' and 'R' (once, or for every system MPAK of a kind),
// acknowledgements lost on the line, an MPAK the network returns with a
// traffic state instead of delivering it, an "M" frame without data, garbage, an
// init acknowledged but never answered or answered without its
// acknowledgement, and silence: from a given point on nothing at all is
// answered (a modem that hangs); a modem that vanishes is the simulator
// destroyed. Every wait takes a time-out; stop() (and the
// destructor) ends its thread at once. Its time-outs run on real time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mtsim/wire.h"
#include "simroad/event_log.h"
#include "simroad/io_thread.h"

namespace plat {
class SimulatedLine;
}

namespace mtsim {

// How the MASC 2 init frame is answered.
enum class Masc2Answer {
  Parameters,  // the '%' parameter frame: MASC 2
  PlainAck,    // an acknowledgement only: a MASC 1 modem
  Protocol,    // "^~2 \r": try again
};

enum class Broken { BadCheck, BadLength, OddHex, Parity, CaretMidFrame };

// How the MASC 1 init frame is answered.
enum class Masc1Answer {
  AckThenAnswer,     // acknowledged, then the 'B' answer
  AckOnly,           // acknowledged, never answered (polls still are)
  AnswerWithoutAck,  // the 'B' answer, the init never acknowledged, then silence
};

struct Options {
  bool masc2 = true;                // answer the MASC 2 init as MASC 2
  std::uint32_t ownMan = 0x12D687;  // the terminal's MAN (1234567)
  bool echo = true;                 // the gateway sends each data MPAK back
  bool deliveryReports = true;      // "F H d" for each MPAK taken
  bool flexlist = true;             // the network's FLEXLIST after the MAN is asked
  bool coverage = true;             // "F F" after the MAN is asked
  std::string qAnswer = "MTS0001";  // "F Q..." after the MAN is asked; empty: none
  std::uint32_t signal = 0x20;      // "F A02" answer
  std::uint32_t battery = 0x40;     // "F A03" answer
  bool keepLog = true;
  int ackTimeoutMs = 1000;  // our frame unacknowledged: ask with "^!"
  int maxSends = 4;
};

class Simulator {
 public:
  static std::unique_ptr<Simulator> open(const Options& options, std::string* error);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  void stop();
  const std::string& slavePath() const { return slavePath_; }

  // Behaviours, taking effect with the next byte handled.
  void answerMasc2(Masc2Answer a, int times);  // the next times MASC 2 inits
  void repeatAckNext(int frames);              // the same acknowledgement character again
  void dashAckNext(int frames);                // '-': the modem restarted its side
  void setWithholdAcks(bool on);
  void setIgnorePolls(bool on);
  void setIgnoreInit(bool on);
  void setEcho(bool on);
  void setDeliveryReports(bool on);
  // A traffic state other than 0: the network returns each data MPAK with
  // this state instead of reporting its delivery (0..7).
  void setEchoTraffic(int state);
  void answerMasc1(Masc1Answer a);
  // From now on (or from the next received frame whose description holds
  // text) nothing is answered or sent: the modem hangs. false: alive again.
  void setSilent(bool on);
  void silentFrom(const std::string& text);
  bool silent() const;
  void reportNext(char kind, int code);  // 'N' or 'R' instead of 'H' for the next MPAK; code -1 none
  // The next times system MPAKs whose class and type byte (byte 7) is
  // typeByte are refused: 'N' or 'R' instead of 'H'; times -1 for ever.
  void refuseSystemMpak(std::uint8_t typeByte, char kind, int times);
  // The acknowledgements of the next long frames are lost on the line: the
  // frames count as taken and are answered, but the driver hears the
  // acknowledgement only when it asks for it.
  void loseAckNext(int frames);
  // The next frames we write (acknowledgements, long frames, anything) are
  // held until releaseDelayed() sends them; as on a serial line, whatever
  // we write meanwhile waits behind them, in order.
  void delayNext(int frames);
  void releaseDelayed();
  std::size_t delayedCount() const;

  // Actions, carried out on the simulator's thread.
  void sendStatus(const std::string& text);  // a long frame with this text, queued
  void sendMpak(const Bytes& mpak);          // an "M" frame, queued
  void sendEmptyM();                         // an "M" frame without data, queued
  void sendBroken(Broken kind);              // at once
  void sendShort(char type);                 // at once
  void sendRaw(const Bytes& bytes);          // at once
  void sendGarbage();
  void setDsr(bool on);
  void sendBreak();

  // What crossed the line, one text per event ("<- ..." in, "-> ..." out,
  // "-- ..." other).
  std::vector<std::string> log() const;
  void clearLog();
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& pred, int timeoutMs) const;
  // Waits for a log line containing text (counting from the start).
  bool waitForLine(const std::string& text, int timeoutMs, std::size_t occurrences = 1) const;
  std::size_t countLines(const std::string& text) const;
  void setObserver(std::function<void(const std::string&)> observer);

  // Nothing to read, nothing to write, no action waiting: whatever the
  // driver sent has been answered. Tests move a manual clock only then.
  bool idle() const;
  // Bytes written to the line so far.
  std::uint64_t bytesWritten() const { return written_.load(); }

  // The driver's line kind as learnt from its init frame.
  bool eightBit() const;
  bool masc2Active() const;

 private:
  struct Outgoing {
    Bytes wire;
    std::string what;
  };
  Simulator(int fd, std::string slavePath, const Options& options);
  bool startThread(std::string* error);
  void post(std::function<void()> fn);
  void run();

  // I/O thread.
  void handleFrame(const Frame& f);
  void handleLong(const Frame& f);
  void handleStatusRequest(const std::string& text);
  void handleMpak(const std::string& text, const Bytes& mpak);
  void onDriverAck(char c);
  // Acknowledges a long frame; true when the frame counts as taken.
  bool sendAck();
  void queueLong(const std::string& text, const Bytes& data, const std::string& what);
  void queueParameters();
  void sendNext();
  void transmit(const Outgoing& o, const char* note);
  void writeShort(const std::string& frame, const std::string& what);
  void writeBytes(const Bytes& b);
  void flush();
  void note(const std::string& line);
  void resetLink();

  int fd_;
  const std::string slavePath_;
  std::shared_ptr<plat::SimulatedLine> line_;
  simroad::IoThread io_;
  simroad::CommandQueue<std::function<void()>> commands_{io_};

  mutable std::mutex m_;
  Options opt_;
  Masc2Answer masc2Answer_ = Masc2Answer::Parameters;
  int masc2AnswerTimes_ = 0;
  int repeatAckNext_ = 0;
  int dashAckNext_ = 0;
  int delayNext_ = 0;
  std::vector<Bytes> held_;
  bool withholdAcks_ = false;
  bool ignorePolls_ = false;
  bool ignoreInit_ = false;
  int echoTraffic_ = 0;
  Masc1Answer masc1Answer_ = Masc1Answer::AckThenAnswer;
  bool silent_ = false;
  std::string silentFrom_;
  bool silentFromSet_ = false;
  char reportKind_ = 'H';
  int reportCode_ = -1;
  std::uint8_t refusedType_ = 0;
  char refusalKind_ = 'H';
  int refusals_ = 0;
  int loseAckNext_ = 0;
  simroad::EventLog<std::string> log_;

  // Written by the thread, read by tests.
  std::atomic<bool> eightBit_{false};
  std::atomic<bool> masc2Active_{false};
  std::atomic<bool> busy_{false};
  std::atomic<std::uint64_t> written_{0};

  // I/O thread state.
  Assembler assembler_;
  std::deque<Outgoing> queue_;
  std::unique_ptr<Outgoing> inFlight_;
  int sends_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::unique_ptr<Outgoing> lastSent_;
  char ourAck_ = '1';     // toggled before each acknowledgement: the first is '0'
  char driverAck_ = '-';  // the driver's last acknowledgement character
  Bytes outBuf_;
};

}  // namespace mtsim
