#pragma once
// A NORCOM satellite modem on the far side of a pseudo-terminal, which also
// plays the gateway behind it. It acknowledges each good frame of the driver
// by its parity and answers: RESET_REQUEST with RESET_INDICATION, the status
// COMMAND with 'R', CONNECT_REQUEST with 'g', DATA_REQUEST with 't' (then,
// as the gateway, the payload echoed in a 'd' indication with the MPAK
// header's MANs swapped, in 'M' pieces when told), DISCONNECT_REQUEST with
// 'l'. An ENQ gets its last link reply again. Its own frames go out one at a
// time and wait for the driver's acknowledgement (NAK: sent again; silence:
// ENQ, then given up).
//
// Tests script faults: NAK, silence, late or doubled replies, a bad CRC,
// garbage, an ENQ, a frame of its own while the driver waits for its reply,
// a disconnect indication, a gateway reconnect, the connection id, wrong
// MANs, the MPAK error byte, a short 'R', out-of-range answers, no reset
// indication, lost ENQs, a frame of ours sent again when the driver's
// reply to it is lost, and silence or vanishing from a given frame on. Every step is logged as a line of text; every
// wait has a time-out; stop() ends the thread at once. Its own time-outs run on real time, so a driver on the manual
// clock does not stop the modem.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nrsim/wire.h"
#include "simroad/event_log.h"
#include "simroad/io_thread.h"

namespace nrsim {

struct Options {
  int packetSize = 512;               // 'S' of CONNECT_CONFIRM
  std::string connectionId = "42";    // 'I' of CONNECT_CONFIRM and the modem's frames
  bool echo = true;                   // the gateway echoes each payload
  int pieces = 1;                     // the echo in this many 'd' pieces ('M' on all but the last)
  int headerType = 4;                 // MPAK type of the echo: 2 gives the 11-byte header
  bool keepLog = true;                // without: entries reach the observer only
  int ackTimeoutMs = 1000;            // wait for the driver's reply to our frame
  int maxSends = 3;                   // sends of one of our frames (ENQs included)
  bool transmitResponseFirst = true;  // 't' before the echo
};

class Simulator {
 public:
  static std::unique_ptr<Simulator> open(const Options& options, std::string* error);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  void stop();
  const std::string& slavePath() const { return slavePath_; }

  // Faults, each for the next frames of the driver (counted down).
  void nakNext(int frames);
  void silentNext(int frames);            // no reply and no answer
  void setSilent(bool on);                // nothing at all until switched off
  void delayReplies(int ms);              // reply (and answer) this late
  void replyTwiceNext(int frames);        // the link reply twice
  void frameBeforeReplyNext(int frames);  // our answer goes out before the link reply
  void badCrcNext(int frames);            // our next frames carry a wrong CRC (once each)
  void outOfRangeNext(int answers);       // status answers with 'N'
  void shortStatusNext(int answers);      // 'R' with fewer than 9 data bytes
  void setResetIndication(bool on);       // off: RESET_REQUEST is acknowledged only
  void setConnectAnswer(bool on);         // off: CONNECT_REQUEST is acknowledged only
  void setDisconnectAnswer(bool on);      // off: DISCONNECT_REQUEST is acknowledged only
  void setConnectionId(const std::string& id);
  void setPacketSize(int size);
  void setEcho(bool on);
  void setPieces(int pieces);
  void setHeaderType(int type);
  void wrongManNext(int echoes);          // the echo's sender is not the gateway
  void errorByteNext(int echoes);         // the echo's MPAK error byte is set
  void setTransmitResponse(bool on);      // off: DATA_REQUEST gets no 't'
  void setLastReply(std::uint8_t reply);  // what an ENQ gets until the next reply
  void loseEnqNext(int enqs);             // the driver's next ENQs go unanswered
  // From the driver's next frame of this primitive on: silent (that frame
  // and everything after it unanswered, nothing of ours sent), or gone as
  // vanish() (the frame is lost with the modem). 0 clears.
  void silentFrom(char primitive);
  void vanishFrom(char primitive);
  // Our next frame of this primitive is sent once more after the driver's
  // reply to it, the same frame with the same parity, as when that reply
  // was lost on the way (0 clears).
  void replyLostNext(char primitive);

  // Actions.
  void sendFrame(const Frame& f);  // queued behind our frames
  void sendDisconnectIndication(int cause, int diagnostic);
  void sendReconnect();              // 'c' with 'S' and 'I' as set
  void sendConnectConfirm();         // 'g' with 'S' and 'I' as set, a frame of its own
  void sendRaw(const Bytes& bytes);  // at once
  void sendGarbage();
  void sendEnq();
  // The modem is gone, as a device unplugged: the master side is closed
  // and nothing more is served.
  void vanish();
  // The gateway sends data on its own: 'd' with the MPAK header.
  void sendData(const Bytes& payload);

  // Nothing to read, no command waiting and the I/O thread asleep: every
  // byte the driver wrote has been answered (replies held back on purpose
  // still wait their time).
  bool idle() const;
  // Replies held back on purpose (delayReplies) that are still to go out.
  std::size_t heldReplies() const { return held_.load(); }
  // Bytes written to the terminal so far (tests compare with what the
  // driver read).
  std::uint64_t bytesWritten() const { return written_.load(); }

  // The log: one line per step, "<- ..." from the driver, "-> ..." to it.
  std::vector<std::string> log() const;
  std::vector<Frame> framesIn() const;
  std::size_t count(const std::string& prefix) const;
  bool waitForCount(const std::string& prefix, std::size_t n, int timeoutMs) const;
  void clearLog();
  void setObserver(std::function<void(const std::string&)> observer);

 private:
  enum class Cmd { Frame, Raw, Enq, Data, LastReply, Vanish };
  struct Command {
    Cmd type;
    Frame frame;
    Bytes bytes;
  };
  struct Outstanding {
    Frame frame;
    Bytes wire;
    int sends = 0;
    std::chrono::steady_clock::time_point deadline;
    bool replyLost = false;  // the driver's next reply to it is lost
  };
  struct Delayed {
    Frame frame;
    std::chrono::steady_clock::time_point due;
  };

  Simulator(int fd, std::string path, const Options& o);
  void post(Command c);
  void run();
  void handle(const Decoded& d);
  void onDriverFrame(const Frame& f);
  void answer(const Frame& f);
  void echo(const Frame& request);
  void reply(std::uint8_t b);
  void queueOurs(Frame f);
  void sendNextOurs();
  void transmitOurs(const char* why);
  void write(const Bytes& b);
  void goneNow();
  void note(std::string line);
  Frame status();

  int fd_;
  std::atomic<int> watchedFd_;  // fd_ as other threads may look at it
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::size_t> held_{0};  // delayed_.size() as other threads may look at it
  const std::string slavePath_;
  simroad::IoThread io_;
  simroad::CommandQueue<Command> commands_{io_};

  mutable std::mutex m_;
  Options opt_;
  int nak_ = 0, silentFrames_ = 0, delayMs_ = 0, twice_ = 0, frameFirst_ = 0, badCrc_ = 0, outOfRange_ = 0,
      shortStatus_ = 0, wrongMan_ = 0, errorByte_ = 0, loseEnq_ = 0;
  char silentFrom_ = 0, vanishFrom_ = 0, replyLost_ = 0;
  bool silent_ = false, resetIndication_ = true, connectAnswer_ = true, disconnectAnswer_ = true,
       transmitResponse_ = true;
  simroad::EventLog<std::string> log_;
  std::vector<Frame> framesIn_;

  // I/O thread only.
  Decoder decoder_;
  std::deque<Frame> ours_;
  std::unique_ptr<Outstanding> out_;
  std::deque<Delayed> delayed_;
  bool nextEven_ = true;
  std::uint8_t lastReply_ = kAckEven;
  Bytes lastMpak_;  // the MPAK addresses of the driver's last DATA_REQUEST
};

}  // namespace nrsim
