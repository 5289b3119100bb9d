#pragma once
// A DataRadio modem on the far side of a pseudo-terminal, which also plays
// the gateway behind it. It answers the driver's start-up NAK, acknowledges
// every good frame (or, when told, every good frame but a command),
// acknowledges data frames for the network and can echo their data back,
// answers the GO query and the modem commands NETSTAT, ENTX and DISTX; its
// own frames go out one at a time and wait for the driver's ACK (NAK: sent
// again; no answer: ENQ).
//
// Tests script it: answer with NAK or not at all, answer a data frame with
// WAK, hold the GO answer, leave commands unacknowledged, corrupt a frame on
// the line, send garbage, vanish, drop DSR or send a break (through the
// simulated modem lines of the slave device, which reach a serial device of
// this process only). Everything it received and sent is logged; every
// wait takes a time-out; stop() (and the destructor) ends its thread at
// once.
//
// Its own time-outs run on real time, not on the platform's clock, so a
// test that drives the system on the manual clock does not stop the modem.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drsim/dmp.h"
#include "simroad/event_log.h"
#include "simroad/io_thread.h"

namespace plat {
class SimulatedLine;
}

namespace drsim {

// What NETSTAT reports. Quality and RSSI are raw values 0 to 255.
struct NetStatus {
  int quality = 0xC0;
  int rssi = 0xA0;
  bool transmitterOn = true;
  bool congested = false;
};

// The modem's answer text to NETSTAT for a status.
std::string netStatText(const NetStatus& s);

// How good frames from the driver are answered.
enum class Answer {
  Ack,     // ACK, then act on the frame
  Nak,     // NAK every frame
  Silent,  // say nothing at all: no ACK, no ENQ answer, no frames of our own
};

// How the GO query is answered (after its ACK).
enum class GoAnswer {
  Dack,    // 'a' from "GO": go ahead
  Repeat,  // 'n' from "GO": ask again
  Hold,    // nothing until sendGo()
};

struct Options {
  // Station the gateway's frames come from; "AA" is station 17.
  std::string gatewayAddress = "AA";
  bool echo = true;        // send each data frame's data back from the gateway
  bool networkAck = true;  // acknowledge each data frame for the network ('a')
  // The answer to the first NAK after the line opened (the driver's
  // start-up NAK): by default the modem's restart frame.
  bool greeting = true;
  Frame greetingFrame{kModemAddress, 'r', {}};
  // Keep the log; without it entries only reach the observer, so a long
  // run does not grow.
  bool keepLog = true;
  NetStatus netStatus;
  int ackTimeoutMs = 1000;  // wait for the driver's ACK of our frame
  int maxSends = 3;         // sends of one frame (ENQs included) before it is dropped
  int gapTimeoutMs = 200;   // longest pause inside a received frame
  // The answer (ACK, NAK or WAK) to each good frame from the driver goes out
  // this long after the frame, and the frame is acted on then.
  int answerDelayMs = 0;
  // Off: a command (a frame to the modem's own address) gets no ACK; it is
  // carried out and answered all the same.
  bool commandAck = true;
};

struct LogEntry {
  enum class Kind {
    FrameIn,       // a good frame from the driver
    BadFrameIn,    // a broken frame from the driver (note: why)
    ControlIn,     // a control byte from the driver
    JunkIn,        // bytes between frames that mean nothing (bytes)
    FrameOut,      // a frame of ours went out (note: "again", "corrupted")
    ControlOut,    // a control byte went out
    RawOut,        // bytes written as they are (garbage)
    FrameDropped,  // a frame of ours given up (note: why)
    Line,          // a modem line change or break (note)
  };
  Kind kind = Kind::Line;
  Frame frame;
  std::uint8_t byte = 0;
  Bytes bytes;
  std::string note;

  std::string describe() const;
};

class Simulator {
 public:
  // Opens a pseudo-terminal pair and serves its master side; null with
  // *error set on failure.
  static std::unique_ptr<Simulator> open(const Options& options, std::string* error);
  // Serves a master side opened by the caller; takes the descriptor over
  // (closed on failure too).
  static std::unique_ptr<Simulator> attach(int masterFd, const Options& options, std::string* error);

  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Ends the thread; safe to call twice. Queued output is dropped.
  void stop();

  // The device path the driver opens.
  const std::string& slavePath() const { return slavePath_; }

  // Behaviours; each takes effect with the next byte handled.
  void setAnswer(Answer a);
  void nakNext(int frames);  // NAK the next good frames, then answer as set
  // Answer the next data frames ('q') with WAK: taken, and wait for the GO
  // query before sending more.
  void wakNext(int frames);
  void corruptNext(int sends);  // the next sends of our frames carry a wrong block check
  void setGoAnswer(GoAnswer g);
  void setEcho(bool on);
  void setNetworkAck(bool on);
  void setNetStatus(const NetStatus& s);
  void setNetStatAnswer(bool on);  // off: NETSTAT is acknowledged, not answered
  void setCommandAck(bool on);     // see Options::commandAck
  void setAnswerDelay(int ms);     // see Options::answerDelayMs
  void loseNetworkAcks(int frames);  // the next data frames get no network acknowledgement
  void loseGoAnswers(int queries);   // the next GO queries are acknowledged, never answered

  // Actions.
  void sendWak();                 // a WAK byte at once
  void sendGo();                  // 'a' from "GO", queued
  void sendControl(std::uint8_t b);
  bool sendFrame(const Frame& f);  // queued; false (nothing queued) when it cannot be encoded
  bool sendData(const Bytes& data);  // 's' from the gateway, queued
  void sendRaw(const Bytes& bytes);  // written as they are, at once
  void sendGarbage();               // bytes that are neither a frame nor control bytes
  void setDsr(bool on);
  void sendBreak();
  // The modem is gone, as a device unplugged: the master side is closed and
  // nothing more is served. Returns once it is closed.
  bool vanish(int timeoutMs = 10000);

  // The log. The entries of one step (a chunk of bytes handled, a command
  // carried out) appear once the step's answers were handed to the
  // pseudo-terminal, so a test that saw a frame logged can read the answer.
  std::vector<LogEntry> log() const;
  std::vector<Frame> framesIn() const;
  std::size_t count(LogEntry::Kind k) const;
  void clearLog();
  // Waits until pred holds for the log, or the time-out; pred runs under
  // the log's lock.
  bool waitFor(const std::function<bool(const std::vector<LogEntry>&)>& pred, int timeoutMs) const;
  bool waitForCount(LogEntry::Kind k, std::size_t n, int timeoutMs) const;
  // Called for each entry as it is logged, one call at a time, without the
  // log's lock held; it must not wait on the simulator, stop it or set the
  // observer.
  void setObserver(std::function<void(const LogEntry&)> observer);

 private:
  struct Command {
    enum class Type { Raw, Control, Frame, Vanish } type;
    Bytes bytes;
    Frame frame;
  };
  struct Outstanding {
    Frame frame;
    int sends = 0;
    std::chrono::steady_clock::time_point deadline;
  };

  Simulator(int masterFd, std::string slavePath, const Options& options);
  bool startThread(std::string* error);
  void post(Command c);
  void run();

  // I/O thread only.
  void handleBytes(const std::uint8_t* data, std::size_t n);
  void handleDecoded(Decoded d);
  void handleFrame(const Frame& f);
  void answerFrame(const Frame& f, std::uint8_t reply);
  void handleModemCommand(const Frame& f);
  void onAck();
  void onNak();
  void onAckTimeout();
  void queueFrame(Frame f);
  void sendNext();
  void transmit(const char* note);
  void dropOutstanding(const std::string& why);
  void writeControl(std::uint8_t b);
  void writeBytes(const Bytes& b);
  void flush();
  void peerGone();
  void note(LogEntry e);
  void publish();
  // A log entry made on a caller's thread.
  void noteFromCaller(LogEntry e);

  int fd_;  // -1 once vanished; changed on the I/O thread only
  const std::string slavePath_;
  std::shared_ptr<plat::SimulatedLine> line_;
  simroad::IoThread io_;
  simroad::CommandQueue<Command> commands_{io_};

  // Settings, under m_.
  mutable std::mutex m_;
  std::condition_variable vanishedChanged_;
  Options opt_;
  Answer answer_ = Answer::Ack;
  GoAnswer goAnswer_ = GoAnswer::Dack;
  bool netStatAnswer_ = true;
  int nakNext_ = 0;
  int wakNext_ = 0;
  int corruptNext_ = 0;
  int loseNetworkAcks_ = 0;
  int loseGoAnswers_ = 0;
  bool vanished_ = false;

  simroad::EventLog<LogEntry> log_;

  // I/O thread state.
  Decoder decoder_;
  std::deque<Frame> queue_;
  std::unique_ptr<Outstanding> out_;
  struct Delayed {
    Frame frame;
    std::uint8_t reply;
    std::chrono::steady_clock::time_point due;
  };
  std::deque<Delayed> delayed_;  // answers not yet given, oldest first
  std::uint8_t lastAck_ = kNak;
  Bytes outBuf_;
  Bytes junk_;
  bool peerOpen_ = false;
  bool greeted_ = false;
  std::chrono::steady_clock::time_point lastByte_;
  std::vector<LogEntry> batch_;
};

}  // namespace drsim
