// zansvc: the core program's stand-in as a program. It takes the switches the
// product passes to the core ("/start", "/stop", "/run", "/exit"):
//   /run [section [packet...]]  open one interface and print what the driver
//                               reports (the default switch);
//   /start [section [packet...]]  the same as the service connection;
//   /stop                       ask a running service connection to close;
//   /exit                       ask every running core to close.
// Without a section it opens the first interface section of ZANDOR.INI.
//
// Without packets it runs until the driver closes the interface, the core is
// asked to close or the process is interrupted. With packets (each argument
// the text of one; "-" reads one per line from standard input until its end)
// it waits until the interface is open, sends them, waits until as many
// packets came back, and closes the interface.
//
// Exit codes: 0 done; 1 bad command line, or nothing to stop; 2 the core or
// the interface could not start; 3 the interface did not open, or packets did
// not come back, in time.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plat/runtimedir.h"
#include "plat/types.h"
#include "zan/msgcodes.h"
#include "zan/packet.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"
#include "zansvc/core.h"

namespace {

// How long the interface may take to open (a modem start-up included).
constexpr std::uint32_t kOpenWaitMs = 60000;
// How long the core waits for packets to come back after the last one that
// did (or after the last one sent).
constexpr std::uint32_t kReplyIdleMs = 15000;
// How long the core waits for the driver to confirm a close before it stops
// the driver anyway.
constexpr std::uint32_t kCloseWaitMs = 10000;
// How often the loops look at close requests while they wait.
constexpr std::uint32_t kPollMs = 200;

enum Exit { kDone = 0, kUsage = 1, kCannotStart = 2, kTimedOut = 3 };

int usage() {
  std::fprintf(stderr,
               "usage: zansvc [/run | /start] [section [packet... | -]]\n"
               "       zansvc /stop | /exit\n");
  return kUsage;
}

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A reason the run cannot start: on standard error and in the trace.
void failed(const std::string& why) {
  std::fprintf(stderr, "zansvc: %s\n", why.c_str());
  CTrace trace("ZANSVC");
  trace.LogErrorMsg(ZAN_EVT_STARTUP_FAILED, ZAN_LOCATION, "%s%d", why.c_str(), static_cast<int>(kCannotStart));
}

// True once the driver closed the interface or asked to be closed.
bool linkEnded(const zansvc::Interface& iface) {
  const auto seen = iface.seen();
  return zansvc::findEvent(seen, eMsg_CloseInterface) != nullptr || zansvc::findEvent(seen, eMsg_CloseMe) != nullptr;
}

// Standard input, one packet a line, read without blocking the close
// requests. A line longer than any packet is skipped up to its end, not
// gathered in memory.
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = static_cast<std::size_t>(Packet::MaxPayload) + 1;  // with a CR

  // The next line; false at the end of input, or when stop() says so.
  template <typename Stop>
  bool next(std::string& line, Stop stop) {
    for (;;) {
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos && skipping_) {
        buffer_.erase(0, newline + 1);
        skipping_ = false;
        continue;
      }
      if (newline != std::string::npos) {
        line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      if (buffer_.size() > kMaxLine || skipping_) {
        if (!skipping_) {
          std::fprintf(stderr, "zansvc: a line of more than %zu bytes skipped\n", kMaxLine);
        }
        skipping_ = true;
        buffer_.clear();
      }
      if (ended_) {
        if (buffer_.empty() || skipping_) return false;
        line.swap(buffer_);
        buffer_.clear();
        return true;
      }
      if (stop()) return false;
      pollfd in = {STDIN_FILENO, POLLIN, 0};
      if (::poll(&in, 1, static_cast<int>(kPollMs)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ended_ = true;
      }
    }
  }

 private:
  std::string buffer_;
  bool ended_ = false;
  bool skipping_ = false;
};

// Sends the packets (from the arguments, or standard input for "-") and
// waits for as many to come back; false when they did not in time.
bool exchange(zansvc::Core& core, zansvc::Interface& iface, const std::vector<std::string>& packets) {
  const std::size_t before = zansvc::countPackets(iface.seen());
  std::size_t sent = 0;
  auto send = [&](const std::string& text) {
    if (text.empty()) return;
    if (iface.sendPacket(text)) {
      ++sent;
      print("sent " + std::to_string(text.size()) + " bytes: " + zansvc::printable(text));
    } else {
      std::fprintf(stderr, "zansvc: packet of %zu bytes refused\n", text.size());
    }
  };
  const auto closeAsked = [&core] { return core.waitForCloseRequest(0); };
  if (packets.size() == 1 && packets.front() == "-") {
    LineReader reader;
    std::string line;
    while (reader.next(line, closeAsked)) send(line);
  } else {
    for (const auto& p : packets) send(p);
  }

  // Wait while packets keep coming, up to the idle time after the last.
  std::size_t arrived = zansvc::countPackets(iface.seen()) - before;
  std::uint32_t idle = 0;
  while (arrived < sent && idle < kReplyIdleMs && !closeAsked() && !linkEnded(iface)) {
    iface.waitForPackets(before + arrived + 1, kPollMs);
    const std::size_t now = zansvc::countPackets(iface.seen()) - before;
    idle = now > arrived ? 0 : idle + kPollMs;
    arrived = now;
  }
  if (arrived < sent) {
    std::fprintf(stderr, "zansvc: %zu of %zu packets came back\n", arrived, sent);
    return false;
  }
  return true;
}

// Interrupts end the run through the same path as a close request; they are
// taken by a thread of their own, not in a signal handler. They are blocked
// before any other thread starts, so that every thread blocks them.
sigset_t blockInterrupts() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// While it lives, an interrupt asks the core to close. It ends before the
// core goes: its thread is woken by a signal of its own.
class InterruptWatch {
 public:
  InterruptWatch(const sigset_t& signals, zansvc::Core& core) : signals_(signals) {
    thread_ = std::thread([this, &core] {
      int sig = 0;
      if (sigwait(&signals_, &sig) == 0 && !done_.load()) core.requestClose();
    });
  }
  ~InterruptWatch() {
    done_.store(true);
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  const sigset_t signals_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

int run(zansvc::Core::Mode mode, const char* sectionArg, const std::vector<std::string>& packets) {
  const sigset_t signals = blockInterrupts();
  zansvc::Core core(mode);
  if (!core.ok()) {
    // A runtime folder that cannot be used is the likelier cause, and it
    // needs a person to put it right.
    const std::string problem = plat::runtimeDirProblem();
    failed(problem.empty() ? "cannot start (is a core of this kind running already?)" : "cannot start: " + problem);
    return kCannotStart;
  }
  InterruptWatch interrupts(signals, core);

  const std::u16string section =
      sectionArg != nullptr ? plat::utf8ToUtf16(sectionArg) : zansvc::Interface::firstInterfaceSection();
  if (section.empty()) {
    const std::string problem = ZANConfigProblem();
    failed(problem.empty() ? "no interface section to open" : problem);
    return kCannotStart;
  }
  std::string error;
  auto iface = zansvc::Interface::open(
      section, nullptr, [](const zansvc::Seen& seen) { print(zansvc::describe(seen)); }, &error);
  if (!iface) {
    failed(error);
    return kCannotStart;
  }
  print("opened " + plat::utf16ToUtf8(section) + ": RDNInit returned " +
        std::to_string(static_cast<int>(iface->initResult())));
  if (iface->initResult() != eOperationPending) return kCannotStart;

  int result = kDone;
  if (!packets.empty()) {
    // Wait for the network, then exchange the packets.
    auto opened = zansvc::Interface::OpenResult::TimedOut;
    for (std::uint32_t waited = 0; waited < kOpenWaitMs && !core.waitForCloseRequest(0); waited += kPollMs) {
      opened = iface->waitUntilOpen(kPollMs);
      if (opened != zansvc::Interface::OpenResult::TimedOut) break;
    }
    if (opened == zansvc::Interface::OpenResult::Open) {
      if (!exchange(core, *iface, packets)) result = kTimedOut;
    } else if (opened == zansvc::Interface::OpenResult::Failed) {
      std::fprintf(stderr, "zansvc: the interface did not open\n");
      result = kCannotStart;
    } else if (!core.waitForCloseRequest(0)) {
      std::fprintf(stderr, "zansvc: the interface did not open in time\n");
      result = kTimedOut;
    }
  } else {
    // Run until the driver closes the interface or asks to be closed, or the
    // core is asked to close.
    while (!core.waitForCloseRequest(kPollMs) && !linkEnded(*iface)) {
    }
  }
  if (!iface->shutdown(kCloseWaitMs)) print("closed without the driver's confirmation");
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const bool hasSwitch = argc > 1 && argv[1][0] == '/';
  const char* sw = hasSwitch ? argv[1] : "/run";
  const int firstArg = hasSwitch ? 2 : 1;
  const char* section = firstArg < argc ? argv[firstArg] : nullptr;
  std::vector<std::string> packets;
  for (int i = firstArg + 1; i < argc; ++i) packets.emplace_back(argv[i]);
  // Standard input is one source of packets, not one among others.
  for (const auto& p : packets) {
    if (p == "-" && packets.size() > 1) return usage();
  }

  if (plat::equalsNoCase(sw, "/run")) return run(zansvc::Core::Mode::Interactive, section, packets);
  if (plat::equalsNoCase(sw, "/start")) return run(zansvc::Core::Mode::Service, section, packets);
  if (section != nullptr) return usage();
  if (plat::equalsNoCase(sw, "/stop")) return zansvc::Core::requestCloseOf(zansvc::Core::Mode::Service) ? 0 : 1;
  if (plat::equalsNoCase(sw, "/exit")) {
    const bool service = zansvc::Core::requestCloseOf(zansvc::Core::Mode::Service);
    const bool interactive = zansvc::Core::requestCloseOf(zansvc::Core::Mode::Interactive);
    return service || interactive ? 0 : 1;
  }
  return usage();
}
