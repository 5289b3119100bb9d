#pragma once
// An NCL radio modem on the far side of a pseudo-terminal, which also plays
// the gateway behind it. It answers every command SDU by its tag with a
// configurable identity, answers the range, status-block, signal and
// statistics queries, and echoes the PPP bytes of every data SDU back as a
// received-data event.
//
// Tests script it: stay silent for the first RPM id probes or for chosen
// commands, answer with a transmit failure, a syntax error or an unknown
// tag, damage the next frames it sends, hold frames back until the test lets
// them go (a late answer, on whatever clock the test runs), send frames
// twice, send events, garbage or a gateway text, start in AT command mode,
// hear only its own serial rate, stop answering for good, or vanish. Everything it received is
// logged; every wait takes a time-out; stop() ends its thread at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dtsim/ncl.h"
#include "simroad/io_thread.h"

namespace plat {
class SimulatedLine;
}

namespace dtsim {

struct Identity {
  char hwPlatform = 'M';
  char rfProtocol = '1';
  char nclLevel = '2';
  char releaseLevel = '0';
  char vendor = '1';
  std::uint32_t rpmId = 0x00C0FFEE;
  std::string version = "1234";  // four characters
};

struct Options {
  Identity identity;
  bool echo = true;          // data SDUs come back as received-data events
  bool routing = false;      // the received-data header carries a routing byte
  bool magicByte = false;    // PPP data is marked with 0x1A
  bool nativeMode = false;   // starts in AT mode: NCL is ignored until an AT line arrives
  char range = '1';          // the range answer (mode 2 / 3)
  bool keepLog = true;
  // The modem's serial rate: frames sent at another rate are noise to it.
  // It moves to 38400 when told to ("5K5"). 0: it hears every rate.
  std::uint32_t baud = 0;
};

// How the next frames we send are damaged.
enum class Damage { None, BadSum, WrongLength, SecondSoh, Garbage };

class Simulator {
 public:
  static std::unique_ptr<Simulator> open(const Options& options, std::string* error);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  void stop();
  const std::string& slavePath() const { return slavePath_; }

  // ---- behaviour; commands are named by their first body bytes, "4E" the
  // RPM id query, "5B" the transmitter switch, "1@" data ----
  void silentRpmProbes(int n);
  void silentFor(const std::string& command, int times = -1);  // -1: always
  void xfailFor(const std::string& command, char code, int times = 1);
  void syntaxErrorFor(const std::string& command, char code, int times = 1);
  void wrongResultFor(const std::string& command, char result, int times = 1);
  void unknownTagFor(const std::string& command, int times = 1);
  // The whole response body (result byte first) for a command.
  void setResponse(const std::string& command, const Bytes& body);
  void damageNext(Damage d, int frames = 1);
  // Late frames: the answers to a command, or the next frames of any kind,
  // are held until releaseDelayed() sends them, in order.
  void delayFor(const std::string& command, int times = 1);
  void delayNext(int frames = 1);
  void releaseDelayed();
  std::size_t delayedCount() const;
  // Repeated frames: the answers to a command, or the next frames of any
  // kind, go out twice.
  void repeatFor(const std::string& command, int times = 1);
  void repeatNext(int frames = 1);
  void setEcho(bool on);
  void setRange(char c);
  // A modem that stops answering anything: from the nth command SDU with
  // this prefix on (that one included), or from now on.
  void silentFrom(const std::string& command, int nth = 1);
  void mute();
  std::uint32_t baud() const;

  // ---- actions ----
  void sendEvent(const Bytes& body);  // class 'B'
  void sendRangeEvent(char c) { sendEvent({'D', static_cast<std::uint8_t>(c)}); }
  void sendHardwareEvent(char c) { sendEvent({'E', static_cast<std::uint8_t>(c)}); }
  void sendData(const Bytes& ppp);    // 'A' event with a header, as from the gateway
  void sendGatewayText(const std::string& text);
  void sendResponse(std::uint16_t tag, const Bytes& body);
  void sendRaw(const Bytes& bytes);
  // Closes our side of the line: the driver's port loses its device.
  void vanish();

  // ---- what we saw ----
  std::vector<Sdu> sdusIn() const;
  std::vector<std::string> atLines() const;
  std::size_t badFramesIn() const;
  std::size_t count(const std::string& command) const;  // command SDUs with this body prefix
  bool waitFor(const std::function<bool()>& pred, int ms = 10000) const;
  bool waitForCommand(const std::string& command, std::size_t n = 1, int ms = 10000) const {
    return waitFor([&] { return count(command) >= n; }, ms);
  }
  // Waits until the modem has taken in and answered every byte written to
  // it so far (held answers stay held): its thread waits for input with
  // none unread. True at once when the line is gone.
  bool waitIdle(int ms = 10000) const;
  // Bytes taken in from the driver's side (counted once handled, so their
  // answers are written by then) and bytes written to it. A terminal hands
  // bytes on through a kernel worker: right after a write the far side may
  // still look empty, so only these counts show that both sides are done.
  std::uint64_t bytesIn() const { return bytesIn_.load(); }
  std::uint64_t bytesOut() const { return bytesOut_.load(); }
  // Whether anyone still holds the driver's side open (never after vanish).
  bool driverSideOpen() const;
  // Called for every SDU and line we read or write, on our thread.
  void setObserver(std::function<void(const std::string&)> f);

 private:
  Simulator(int fd, std::string slavePath, const Options& options);
  void run();
  void handle(const Sdu& s);
  void handleAt(const std::string& line);
  bool answer(const Sdu& s, Bytes& body);
  // The rate the driver's side set on the line; 0 when it cannot be read.
  std::uint32_t lineRate() const;
  void write(const Sdu& s, bool hold = false, bool twice = false);
  void writeBytes(const Bytes& b);
  void note(const std::string& text);
  bool observed() const;

  int fd_;
  std::string slavePath_;
  std::shared_ptr<plat::SimulatedLine> line_;
  simroad::IoThread io_;
  mutable std::mutex m_;  // everything below
  mutable std::condition_variable cv_;
  std::mutex writeMutex_;
  Options opt_;
  int silentRpm_ = 0;
  std::string silentFrom_;
  int silentFromCount_ = 0;
  bool mute_ = false;
  std::map<std::string, int> silent_;
  struct Failure {
    char result;  // '2', '3' or another result byte
    char code;
    int times;
  };
  std::map<std::string, Failure> failures_;
  std::map<std::string, int> unknownTag_;
  std::map<std::string, Bytes> responses_;
  std::map<std::string, int> delayed_;
  std::map<std::string, int> repeated_;
  int delayNext_ = 0;
  int repeatNext_ = 0;
  std::vector<Bytes> held_;
  Damage damage_ = Damage::None;
  int damageFrames_ = 0;
  std::atomic<std::uint64_t> bytesIn_{0};
  std::atomic<std::uint64_t> bytesOut_{0};
  std::vector<Sdu> in_;
  std::vector<std::string> atLines_;
  std::size_t bad_ = 0;
  std::function<void(const std::string&)> observer_;
  bool vanished_ = false;
  Reader reader_;
  std::string atBuffer_;
};

}  // namespace dtsim
