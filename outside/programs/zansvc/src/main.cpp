// zansvc: the core program's stand-in as a program. It takes the switches the
// product passes to the core ("/start", "/stop", "/run", "/exit"):
//   /run [section [packet... | - | @file]]
//                 the interactive core: serves the client API, and opens the
//                 section's interface at once when one is named (an empty
//                 section name opens nothing);
//   /start [section [packet... | - | @file]]
//                 the service connection: opens the section (the first
//                 interface section of ZANDOR.INI without one);
//   /stop         ask a running service connection to close;
//   /exit         ask every running core to close;
//   /account id [unit [none|prompt|certificate [must-change]]]
//                 add or replace an account of the gateway's accounts file,
//                 its password read from standard input.
//
// Without packets it runs until it is asked to close (a client's eShutdown
// included) or interrupted, or, for an interface it opened itself, until
// the driver closes it. With packets (each argument the text of one; "-"
// reads one per line from standard input; "@file" reads one per line of the
// file, each line the packet's bytes in hex, an empty line a packet of no
// bytes) it waits until the interface is open (or, with an empty section,
// until a client logged on), sends them, and checks that each comes back in
// order, once, with the same bytes.
//
// Exit codes: 0 done, or interrupted (SIGINT, SIGTERM, SIGHUP) or asked to
// close in whatever state, once closed in order; 1 bad command line, or
// nothing to stop; 2 the core or the interface could not start; 3 the
// interface did not open, or packets did not come back, in time; 4 what came
// back differs from what was sent; 128 + the signal: interrupted again, or
// the close that an interrupt began did not end in time (20 s, or the
// milliseconds ZANSVC_INTERRUPT_GRACE_MS names, if fewer), so the program
// ended without it.
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plat/entropy.h"
#include "plat/process.h"
#include "plat/runtimedir.h"
#include "plat/types.h"
#include "zan/msgcodes.h"
#include "zan/packet.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"
#include "zansvc/apiserver.h"
#include "zansvc/core.h"
#include "zansvc/echo.h"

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
// How long the core waits, once every packet came back, for any repeated one.
constexpr std::uint32_t kSettleMs = 500;
// How long the close an interrupt began may take before the program ends
// without it: the wait for the driver's confirmation and a driver's own
// bounded exit fit inside.
constexpr std::uint32_t kInterruptGraceMs = 20000;

// The grace, unless ZANSVC_INTERRUPT_GRACE_MS names another (in ms, at most
// the default): the tests of a close that never ends need not wait it out.
std::uint32_t interruptGraceMs() {
  const char* text = std::getenv("ZANSVC_INTERRUPT_GRACE_MS");
  if (text == nullptr || *text == 0) return kInterruptGraceMs;
  std::uint32_t v = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return kInterruptGraceMs;
    v = v * 10 + static_cast<std::uint32_t>(*p - '0');
    if (v > kInterruptGraceMs) return kInterruptGraceMs;
  }
  return v;
}

enum Exit { kDone = 0, kUsage = 1, kCannotStart = 2, kTimedOut = 3, kEchoDiffers = 4 };

int usage() {
  std::fprintf(stderr,
               "usage: zansvc [/run | /start] [section [packet... | - | @file]]\n"
               "       zansvc /stop | /exit\n"
               "       zansvc /account id [unit [none|prompt|certificate [must-change]]]  (password on input)\n");
  return kUsage;
}

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A reason the run cannot start: on standard error and in the trace.
void failed(const std::string& why) {
  std::fprintf(stderr, "zansvc: %s\n", zansvc::shownText(why).c_str());
  CTrace trace("ZANSVC");
  trace.LogErrorMsg(ZAN_EVT_STARTUP_FAILED, ZAN_LOCATION, "%s%d", why.c_str(), static_cast<int>(kCannotStart));
}

// Standard input, one packet a line, read without blocking the close
// requests. A line longer than any packet is skipped up to its end, not
// gathered in memory.
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = static_cast<std::size_t>(Packet::MaxPayload) + 1;  // with a CR

  bool ended() const { return ended_; }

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

// The packets of a hex file (zansvc/echo.h), read up to the size that
// many packets of the largest size take.
bool readHexPackets(const std::string& path, std::vector<std::string>& packets, std::string* error) {
  constexpr std::size_t kMaxFile = 16u << 20;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() <= kMaxFile;)
    text.append(chunk, n);
  std::fclose(f);
  if (text.size() > kMaxFile) {
    *error = path + " is too large";
    return false;
  }
  if (!zansvc::parseHexPackets(text, static_cast<std::size_t>(Packet::MaxPayload), packets, error)) {
    *error = path + " " + *error;
    return false;
  }
  return true;
}

// Sends the packets (from the arguments, a hex file, or standard input for
// "-") and checks what comes back.
int exchange(zansvc::Core& core, zansvc::ApiServer& server, const std::vector<std::string>& packets) {
  server.keepPackets();
  const std::size_t before = server.receivedPackets().size();
  std::vector<std::string> sent;
  bool lost = false;  // a packet of a size the driver takes was refused: the link is gone
  auto send = [&](const std::string& bytes) {
    if (server.sendPacket(bytes)) {
      sent.push_back(bytes);
      print("sent " + std::to_string(bytes.size()) + " bytes: " + zansvc::printable(bytes));
    } else {
      lost = lost || bytes.size() <= static_cast<std::size_t>(Packet::MaxPayload);
      std::fprintf(stderr, "zansvc: packet of %zu bytes refused\n", bytes.size());
    }
  };
  const auto closeAsked = [&core] { return core.waitForCloseRequest(0); };
  if (packets.size() == 1 && packets.front() == "-") {
    // Input that never ends does not outlast the link.
    const auto stopReading = [&] { return closeAsked() || server.linkEnded(); };
    LineReader reader;
    std::string line;
    while (reader.next(line, stopReading)) {
      if (!line.empty()) send(line);
    }
    // Input cut short by the link's end is a lost run, whether or not a
    // line had been read by then; cut short by an interrupt (or a close
    // asked for), it is a run ended on request.
    if (!reader.ended() && !closeAsked()) {
      lost = true;
      std::fprintf(stderr, "zansvc: the link ended before the end of standard input\n");
    }
  } else if (packets.size() == 1 && packets.front().starts_with("@")) {
    std::vector<std::string> file;
    std::string error;
    if (!readHexPackets(packets.front().substr(1), file, &error)) {
      std::fprintf(stderr, "zansvc: %s\n", error.c_str());
      return kUsage;
    }
    for (const auto& p : file) send(p);
  } else {
    for (const auto& p : packets) {
      if (!p.empty()) send(p);
    }
  }

  // Wait while packets keep coming, up to the idle time after the last;
  // then a little longer for any that came twice.
  std::size_t arrived = server.receivedPackets().size() - before;
  std::uint32_t idle = 0;
  while (arrived < sent.size() && idle < kReplyIdleMs && !closeAsked() && !server.linkEnded()) {
    server.waitForPackets(before + arrived + 1, kPollMs);
    const std::size_t now = server.receivedPackets().size() - before;
    idle = now > arrived ? 0 : idle + kPollMs;
    arrived = now;
  }
  if (arrived == sent.size() && !sent.empty() && !closeAsked())
    server.waitForPackets(before + arrived + 1, kSettleMs);
  // A run ended on request is no failed run, whatever state it was in: the
  // same interrupt before the interface opened ends it with kDone too.
  if (closeAsked()) return kDone;
  const auto all = server.receivedPackets();
  const std::vector<std::string> back(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  if (lost || (back.size() < sent.size() && std::equal(back.begin(), back.end(), sent.begin()))) {
    std::fprintf(stderr, "zansvc: %zu of %zu packets came back\n", back.size(), sent.size());
    return kTimedOut;
  }
  const std::string difference = zansvc::echoDifference(sent, back);
  if (!difference.empty()) {
    std::fprintf(stderr, "zansvc: what came back differs: %s\n", difference.c_str());
    return kEchoDiffers;
  }
  return kDone;
}

// A line on fd only when writing it cannot block: the interrupt path must not
// wait on an output nobody reads, nor on the stream lock of a print that is
// waiting on it.
void sayIfWritable(int fd, const std::string& line) {
  pollfd out = {fd, POLLOUT, 0};
  if (::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
}

// Interrupts end the run through the same path as a close request; they are
// taken by a thread of their own, not in a signal handler. They are blocked
// before any other thread starts, so that every thread blocks them. A
// terminal that hangs up is one of them: its default action would end the
// program at once and leave the link, routes and shared objects behind.
sigset_t blockInterrupts() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// While it lives, an interrupt asks the core to close. A second interrupt,
// or a close that outlasts its grace, ends the program there: a driver that
// hangs in its close must not keep the program from ending. The watch ends
// before the core goes: its thread is woken by a signal of its own.
class InterruptWatch {
 public:
  InterruptWatch(const sigset_t& signals, zansvc::Core& core) : signals_(signals) {
    const std::uint32_t grace = interruptGraceMs();
    thread_ = std::thread([this, &core, grace] {
      int sig = 0;
      if (sigwait(&signals_, &sig) != 0 || done_.load()) return;
      sayIfWritable(STDOUT_FILENO, "interrupted (signal " + std::to_string(sig) + "): closing\n");
      core.requestClose();
      timespec end{};
      clock_gettime(CLOCK_MONOTONIC, &end);
      end.tv_sec += grace / 1000;
      end.tv_nsec += static_cast<long>(grace % 1000) * 1000000L;
      if (end.tv_nsec >= 1000000000L) {
        end.tv_sec += 1;
        end.tv_nsec -= 1000000000L;
      }
      int again = -1;
      for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = (end.tv_sec - now.tv_sec) * 1000000000LL + (end.tv_nsec - now.tv_nsec);
        if (left <= 0) break;
        const timespec wait{static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
        again = sigtimedwait(&signals_, nullptr, &wait);
        if (again > 0 || errno != EINTR) break;
      }
      if (done_.load()) return;
      const int ending = again > 0 ? again : sig;
      sayIfWritable(STDERR_FILENO, again > 0 ? "zansvc: interrupted again while closing; ending without it\n"
                                             : "zansvc: the close did not end in time; ending without it\n");
      // The exit call itself: a sanitizer's _exit flushes the standard
      // streams first, and the output this program cannot finish holds
      // their lock. Outside commands under way (a driver's hung `ip`) end
      // with it rather than outlive it.
      plat::Process::killUnderWay();
      ::syscall(SYS_exit_group, 128 + ending);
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
    // A runtime folder that cannot be used needs a person to put it right;
    // otherwise the core says what failed (another core of this kind, a
    // full disk, no descriptor left, ...).
    const std::string problem = plat::runtimeDirProblem();
    failed("cannot start: " + (problem.empty() ? core.startProblem() : problem));
    return kCannotStart;
  }
  InterruptWatch interrupts(signals, core);
  CTrace trace("ZANSVC");
  zansvc::ApiServer server(core, print,
                           [&trace](const std::string& line) { trace.TraceInfo(ZAN_LOCATION, "%s", line.c_str()); });

  // The interactive core without a section waits for its clients; the
  // service connection always runs one.
  std::u16string section;
  if (sectionArg != nullptr) {
    section = plat::utf8ToUtf16(sectionArg);
    // A name that is not UTF-8 names no section; it is shown as it came.
    if (plat::utf16ToUtf8(section) != sectionArg) {
      failed(std::string("the section name \"") + sectionArg + "\" is not UTF-8");
      return kCannotStart;
    }
  } else if (mode == zansvc::Core::Mode::Service) {
    section = zansvc::Interface::firstInterfaceSection();
    if (section.empty()) {
      const std::string problem = ZANConfigProblem();
      failed(problem.empty() ? "no interface section to open" : problem);
      return kCannotStart;
    }
  }
  const bool ownInterface = !section.empty();
  if (ownInterface) {
    std::string error;
    const auto rc = server.openInterface(section, &error);
    if (!rc) {
      failed(error);
      return kCannotStart;
    }
    if (!zansvc::startedOrPending(*rc)) {
      failed("the interface did not open: " + server.lastFailure());
      return kCannotStart;
    }
  }

  int result = kDone;
  if (!packets.empty()) {
    // Wait for the network (or a client's logon), then exchange the packets.
    auto state = zansvc::ApiServer::OpenState::Opening;
    bool ready = false;
    for (std::uint32_t waited = 0; !core.waitForCloseRequest(0); waited += kPollMs) {
      if (ownInterface) {
        state = server.waitUntilOpen(kPollMs);
        if (state != zansvc::ApiServer::OpenState::Opening) break;
        if (waited >= kOpenWaitMs) break;
      } else if (server.waitForLogon(kPollMs)) {
        ready = true;
        break;
      }
    }
    if (ownInterface) ready = state == zansvc::ApiServer::OpenState::Open;
    if (ready) {
      result = exchange(core, server, packets);
    } else if (ownInterface && state != zansvc::ApiServer::OpenState::Opening) {
      const std::string why = server.lastFailure();
      std::fprintf(stderr, "zansvc: the interface did not open%s\n",
                   why.empty() ? "" : (": " + zansvc::shownText(why)).c_str());
      result = kCannotStart;
    } else if (!core.waitForCloseRequest(0)) {
      std::fprintf(stderr, "zansvc: the interface did not open in time\n");
      result = kTimedOut;
    }
  } else {
    // Run until the core is asked to close or, for an interface it opened
    // itself, the driver closes it or asks to be closed.
    while (!core.waitForCloseRequest(kPollMs) && !(ownInterface && server.linkEnded())) {
    }
    // An interface of its own that ended without ever opening is a failed
    // start, not a run done.
    if (ownInterface && server.linkEnded() && server.waitUntilOpen(0) != zansvc::ApiServer::OpenState::Open) {
      failed("the interface did not open: " + server.lastFailure());
      result = kCannotStart;
    }
  }
  if (!server.closeInterface()) print("closed without the driver's confirmation");
  return result;
}

// Adds an account to the gateway's accounts file; the password is one line
// of standard input, never an argument others could read.
int addAccount(int argc, char** argv) {
  if (argc < 3 || argc > 6) return usage();
  const std::string id = argv[2];
  const std::string unit = argc > 3 ? argv[3] : "";
  const std::string mode = argc > 4 ? argv[4] : "none";
  const bool mustChange = argc > 5 && std::string(argv[5]) == "must-change";
  if (argc > 5 && !mustChange) return usage();
  zansvc::Account::Challenge challenge = zansvc::Account::Challenge::None;
  if (mode == "prompt") {
    challenge = zansvc::Account::Challenge::Prompt;
  } else if (mode == "certificate") {
    challenge = zansvc::Account::Challenge::Certificate;
  } else if (mode != "none") {
    return usage();
  }
  if (id.empty() || id.find_first_of(":\r\n") != std::string::npos ||
      unit.find_first_of(":\r\n") != std::string::npos) {
    std::fprintf(stderr, "zansvc: an account id or unit may not hold ':' or line breaks\n");
    return kUsage;
  }
  std::string password;
  for (int c; (c = std::getchar()) != EOF && c != '\n';) password += static_cast<char>(c);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty() || password.size() > zansvc::Accounts::kMaxPassword) {
    std::fprintf(stderr, "zansvc: the password must have 1 to %zu bytes\n", zansvc::Accounts::kMaxPassword);
    return kUsage;
  }
  zansvc::Accounts accounts;
  std::string error;
  const bool saved = accounts.putAndSave(id, unit, password, mustChange, challenge, &error);
  plat::secureWipe(password.data(), password.size());
  if (!saved) {
    std::fprintf(stderr, "zansvc: %s\n", error.c_str());
    return kCannotStart;
  }
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && plat::equalsNoCase(argv[1], "/account")) return addAccount(argc, argv);
  const bool hasSwitch = argc > 1 && argv[1][0] == '/';
  const char* sw = hasSwitch ? argv[1] : "/run";
  const int firstArg = hasSwitch ? 2 : 1;
  const char* section = firstArg < argc ? argv[firstArg] : nullptr;
  std::vector<std::string> packets;
  for (int i = firstArg + 1; i < argc; ++i) packets.emplace_back(argv[i]);
  // Standard input is one source of packets, not one among others.
  for (const auto& p : packets) {
    if ((p == "-" || p.starts_with("@")) && packets.size() > 1) return usage();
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
