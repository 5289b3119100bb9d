/*
 * Tests SerialDevice on a pseudo-terminal pair. They cover the open rules, DCB settings reaching
 * termios (checked through stty words) and reading back, byte transfer, purging, the input tap,
 * the simulated modem line and event waits. Results are Windows-style DWORD codes, and each test
 * builds its own PtyPair. When a call must be blocked before the test acts, it runs on a thread,
 * and zantest::threadWaits tells when that thread is parked, as pokeUntilDone and the read and
 * close tests do.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <cstdio>
#include <thread>

#include "plat/serial.h"
#include "plat/simline.h"
#include "zantest/eventually.h"
#include "zantest/pty_pair.h"
#include "zantest/thread_state.h"

using zantest::eventually;

using namespace plat;
using zantest::PtyPair;

namespace {

// The whole word must match, so "-parodd" does not count as "parodd".
bool hasWord(const std::vector<std::string>& words, const std::string& w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Runs a blocking call on a thread and pokes it from here, while the thread
// is parked, until the call returns: the thread may park on its way into the
// call (a lock), so the poke is repeated.
void pokeUntilDone(const std::function<void()>& blocking, const std::function<void()>& poke) {
  // Both are atomic because the worker thread writes them while the polling lambda reads them.
  std::atomic<bool> done{false};
  std::atomic<pid_t> tid{0};
  std::thread t([&] {
    tid = zantest::currentThreadTid();
    blocking();
    done = true;
  });
  EXPECT_TRUE(eventually(
      [&] {
        if (done) return true;
        // Done is checked first, so no poke comes after the call has returned. Returning false
        // keeps eventually polling until the given limit of 20000.
        if (tid.load() != 0 && zantest::threadWaits(tid.load())) poke();
        return false;
      },
      20000));
  t.join();
}

std::unique_ptr<SerialDevice> openOk(const std::string& path) {
  // err is preset to a nonzero value, so the check proves that open wrote ERROR_SUCCESS rather
  // than leaving it untouched.
  DWORD err = 12345;
  auto dev = SerialDevice::open(path, &err);
  EXPECT_EQ(err, ERROR_SUCCESS);
  return dev;
}

// Three refusals are checked. A missing path and a regular file both give ERROR_FILE_NOT_FOUND. A
// second open of the same terminal, while the first device lives, gives ERROR_ACCESS_DENIED, and a
// fresh open succeeds once the first device is destroyed.
TEST(SerialDevice, OpenRefusesMissingPathsNonTerminalsAndSecondOpeners) {
  DWORD err = 0;
  EXPECT_EQ(SerialDevice::open("/nonexistent/ttyX", &err), nullptr);
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);

  char name[] = "/tmp/serialtestXXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(SerialDevice::open(name, &err), nullptr);
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
  ::unlink(name);

  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto first = openOk(pty.path());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SerialDevice::open(pty.path(), &err), nullptr);
  EXPECT_EQ(err, ERROR_ACCESS_DENIED);
  first.reset();
  EXPECT_NE(openOk(pty.path()), nullptr);
}

TEST(SerialDevice, ClosingEndsTheExclusiveOpenWhileAnotherHolderKeepsTheTerminal) {
  PtyPair pty;
  // Someone else keeps the terminal open, as a modem's side of a
  // pseudo-terminal may.
  const int holder = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  int exclusive = -1;
  {
    auto dev = openOk(pty.path());
    ASSERT_NE(dev, nullptr);
    // holder is a separate descriptor, so TIOCGEXCL reports the terminal's exclusive flag, not
    // anything tied to the device's own descriptor.
    ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
  }
  // Left marked, the terminal would refuse every later opener but root.
  ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  ::close(holder);
  EXPECT_NE(openOk(pty.path()), nullptr);
}

struct SettingsCase {
  DWORD baud;
  BYTE byteSize;
  BYTE parity;
  BYTE stopBits;
  bool ctsFlow;
  bool xon;
  // What stty must show (a pseudo-terminal keeps cs8 and -parenb whatever is
  // set, but keeps the other bits).
  std::vector<std::string> stty;
};

// For each case the DCB is changed from the current state, stty must show the expected words and
// raw mode (-icanon, -echo, -opost), and getState must return every field that was set. Byte size
// and parity must also reach the simulated line. Parity is traced like this: odd shows parodd
// -cmspar, mark shows parodd cmspar, space shows -parodd cmspar, and 1.5 stop bits with 5 data
// bits shows cstopb.
TEST(SerialDevice, SettingsReachTermiosAndReadBack) {
  const SettingsCase cases[] = {
      {9600, 8, NOPARITY, ONESTOPBIT, false, false, {"9600", "-parodd", "-cmspar", "-cstopb", "-crtscts", "-ixon", "-ixoff"}},
      {115200, 7, ODDPARITY, ONESTOPBIT, false, false, {"115200", "parodd", "-cmspar", "-cstopb"}},
      {19200, 7, EVENPARITY, TWOSTOPBITS, false, false, {"19200", "-parodd", "-cmspar", "cstopb"}},
      {57600, 8, MARKPARITY, ONESTOPBIT, true, false, {"57600", "parodd", "cmspar", "crtscts"}},
      {2400, 8, SPACEPARITY, ONESTOPBIT, false, true, {"2400", "-parodd", "cmspar", "ixon", "ixoff"}},
      {4800, 5, NOPARITY, ONE5STOPBITS, false, false, {"4800", "cstopb"}},
  };
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto dev = openOk(pty.path());
  ASSERT_NE(dev, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    // Starting from getState means the fields not set below keep the device's current values.
    DCB dcb;
    ASSERT_EQ(dev->getState(dcb), ERROR_SUCCESS);
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.byteSize;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stopBits;
    dcb.fOutxCtsFlow = c.ctsFlow;
    // The RTS handshake is paired with CTS flow. RTS_CONTROL_TOGGLE is not used here because
    // setState refuses it.
    dcb.fRtsControl = c.ctsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = c.xon;
    dcb.fInX = c.xon;
    // DSR flow and EvtChar show in no stty word, yet both must survive the round trip.
    dcb.fOutxDsrFlow = 1;
    dcb.EvtChar = 0x7E;
    ASSERT_EQ(dev->setState(dcb), ERROR_SUCCESS);

    auto words = zantest::sttyWords(pty.path());
    for (const auto& w : c.stty) EXPECT_TRUE(hasWord(words, w)) << w;
    EXPECT_TRUE(hasWord(words, "-icanon"));
    EXPECT_TRUE(hasWord(words, "-echo"));
    EXPECT_TRUE(hasWord(words, "-opost"));

    DCB back;
    ASSERT_EQ(dev->getState(back), ERROR_SUCCESS);
    EXPECT_EQ(back.BaudRate, c.baud);
    EXPECT_EQ(back.ByteSize, c.byteSize);
    EXPECT_EQ(back.Parity, c.parity);
    EXPECT_EQ(back.StopBits, c.stopBits);
    EXPECT_EQ(back.fOutxCtsFlow, c.ctsFlow ? 1u : 0u);
    EXPECT_EQ(back.fOutX, c.xon ? 1u : 0u);
    EXPECT_EQ(back.fOutxDsrFlow, 1u);
    EXPECT_EQ(back.EvtChar, 0x7E);
    EXPECT_EQ(dev->simulatedLine()->byteSize(), c.byteSize);
    EXPECT_EQ(dev->simulatedLine()->parity(), c.parity);
  }
}

// A rate absent from the table above must still read back exactly.
TEST(SerialDevice, AnyThirtyTwoBitBaudRateReadsBack) {
  PtyPair pty;
  auto dev = openOk(pty.path());
  ASSERT_NE(dev, nullptr);
  DCB dcb;
  ASSERT_EQ(dev->getState(dcb), ERROR_SUCCESS);
  dcb.BaudRate = 250000;
  ASSERT_EQ(dev->setState(dcb), ERROR_SUCCESS);
  DCB back;
  ASSERT_EQ(dev->getState(back), ERROR_SUCCESS);
  EXPECT_EQ(back.BaudRate, 250000u);
}

// The device is first set to 38400. Each bad record is copied from that, with the baud moved to
// 1200 before the faulty edit. If a refused setState applied anything, the read-back baud would be
// 1200 instead of 38400.
TEST(SerialDevice, InvalidSettingsAreRefusedAndChangeNothing) {
  PtyPair pty;
  auto dev = openOk(pty.path());
  ASSERT_NE(dev, nullptr);
  DCB good;
  ASSERT_EQ(dev->getState(good), ERROR_SUCCESS);
  good.BaudRate = 38400;
  ASSERT_EQ(dev->setState(good), ERROR_SUCCESS);
  struct Bad {
    const char* what;
    void (*edit)(DCB&);
  };
  // ONE5STOPBITS is accepted with 5 data bits in the settings test but refused here with 8. Two
  // stop bits are refused with 5 data bits.
  const Bad cases[] = {
      {"baud 0", [](DCB& d) { d.BaudRate = 0; }},
      {"byte size 4", [](DCB& d) { d.ByteSize = 4; }},
      {"byte size 9", [](DCB& d) { d.ByteSize = 9; }},
      {"parity 5", [](DCB& d) { d.Parity = 5; }},
      {"stop bits 3", [](DCB& d) { d.StopBits = 3; }},
      {"1.5 stop bits with 8 data bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }},
      {"2 stop bits with 5 data bits", [](DCB& d) { d.ByteSize = 5; d.StopBits = TWOSTOPBITS; }},
      {"RTS toggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }},
  };
  for (const auto& c : cases) {
    DCB bad = good;
    bad.BaudRate = 1200;
    c.edit(bad);
    EXPECT_EQ(dev->setState(bad), ERROR_INVALID_PARAMETER) << c.what;
    DCB back;
    ASSERT_EQ(dev->getState(back), ERROR_SUCCESS);
    EXPECT_EQ(back.BaudRate, 38400u) << c.what;
  }
}

TEST(SerialDevice, BytesFlowBothWays) {
  PtyPair pty;
  auto dev = openOk(pty.path());
  ASSERT_NE(dev, nullptr);
  std::string out(3000, '\0');
  // i * 7 is truncated to a char, so the data runs through many byte values, starting with a zero
  // byte.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7);
  DWORD written = 0;
  ASSERT_EQ(dev->write(reinterpret_cast<const BYTE*>(out.data()), static_cast<DWORD>(out.size()), written),
            ERROR_SUCCESS);
  EXPECT_EQ(written, out.size());
  EXPECT_EQ(pty.readSome(out.size()), out);

  ASSERT_EQ(dev->setMask(EV_RXCHAR), ERROR_SUCCESS);
  // The length 10 is given explicitly because the literal starts with a zero byte, which would
  // otherwise end the string at once.
  const std::string in("\x00\x11\x13\xff hello", 10);
  ASSERT_TRUE(pty.writeAll(in));
  DWORD events = 0;
  ASSERT_EQ(dev->waitEvent(events), ERROR_SUCCESS);
  EXPECT_EQ(events, EV_RXCHAR);
  COMMTIMEOUTS t;
  t.ReadIntervalTimeout = MAXDWORD;
  ASSERT_EQ(dev->setTimeouts(t), ERROR_SUCCESS);
  std::string got;
  // A read may return fewer bytes than are wanted, so bytes are gathered in a loop. On a zero-byte
  // read the loop waits for the next EV_RXCHAR rather than spinning.
  while (got.size() < in.size()) {
    BYTE buf[64];
    DWORD n = 0;
    ASSERT_EQ(dev->read(buf, sizeof buf, n), ERROR_SUCCESS);
    got.append(reinterpret_cast<char*>(buf), n);
    if (n == 0) {
      ASSERT_EQ(dev->waitEvent(events), ERROR_SUCCESS);
    }
  }
  EXPECT_EQ(got, in);
}

// With no timeouts set, read must block until all 7 bytes are in. "abc" is confirmed queued
// (cbInQue 3) first, and the writer sends "defg" only after this thread is parked inside read.
TEST(SerialDevice, ReadWithoutTimeoutsWaitsForAllBytes) {
  PtyPair pty;
  auto dev = openOk(pty.path());
  ASSERT_NE(dev, nullptr);
  // The first part is on the device before the read starts, so the read takes
  // it and must wait on for the rest.
  ASSERT_TRUE(pty.writeAll("abc"));
  ASSERT_TRUE(eventually([&] {
    COMSTAT st;
    DWORD errors = 0;
    return dev->clearError(errors, &st) == ERROR_SUCCESS && st.cbInQue == 3;
  }));
  // The reader's thread id is taken here, on the thread that will call read, before the writer
  // starts watching it.
  const pid_t reader = zantest::currentThreadTid();
  std::thread writer([&] {
    eventually([&] { return zantest::threadWaits(reader); });
    pty.writeAll("defg");
  });
  BYTE buf[7];
  DWORD n = 0;
  EXPECT_EQ(dev->read(buf, 7, n), ERROR_SUCCESS);
  writer.join();
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "abcdefg");
}

TEST(SerialDevice, PurgeDropsQueuedInput) {
  PtyPair pty;
  auto dev = openOk(pty.path());
  ASSERT_NE(dev, nullptr);
  ASSERT_TRUE(pty.writeAll("stale"));
  COMSTAT st;
  DWORD errors;
  // The wait is for at least 5 bytes, then exactly 5 is expected, so the check also catches extra
  // input.
  EXPECT_TRUE(eventually([&] { return dev->clearError(errors, &st) == ERROR_SUCCESS && st.cbInQue >= 5; }));
  EXPECT_EQ(st.cbInQue, 5u);
  ASSERT_EQ(dev->purge(PURGE_RXCLEAR | PURGE_TXCLEAR), ERROR_SUCCESS);
  ASSERT_EQ(dev->clearError(errors, &st), ERROR_SUCCESS);
  EXPECT_EQ(st.cbInQue, 0u);
}

// The tap must see bytes taken by read, by readQueued and those dropped by purge, in order. After
// it is cleared, the "late" bytes do not reach it. The mutex guards tapped between the callback
// and the checks.
TEST(SerialDevice, TheInputTapSeesEveryByteTakenReadOrDropped) {
  PtyPair pty;
  auto dev = openOk(pty.path());
  ASSERT_NE(dev, nullptr);
  std::mutex m;
  std::string tapped;
  dev->setInputTap([&](const BYTE* data, DWORD n) {
    std::lock_guard<std::mutex> g(m);
    tapped.append(reinterpret_cast<const char*>(data), n);
  });
  // queued(n) polls clearError until at least n bytes wait in the input queue, so each step acts
  // only once the data has arrived.
  auto queued = [&](DWORD n) {
    COMSTAT st;
    DWORD errors = 0;
    return eventually([&] { return dev->clearError(errors, &st) == ERROR_SUCCESS && st.cbInQue >= n; });
  };
  COMMTIMEOUTS t;
  t.ReadIntervalTimeout = MAXDWORD;
  ASSERT_EQ(dev->setTimeouts(t), ERROR_SUCCESS);
  BYTE buf[64];
  DWORD n = 0;
  ASSERT_TRUE(pty.writeAll("read,"));
  ASSERT_TRUE(queued(5));
  ASSERT_EQ(dev->read(buf, sizeof buf, n), ERROR_SUCCESS);
  EXPECT_EQ(n, 5u);
  ASSERT_TRUE(pty.writeAll("queued,"));
  ASSERT_TRUE(queued(7));
  ASSERT_EQ(dev->readQueued(buf, sizeof buf, n), ERROR_SUCCESS);
  EXPECT_EQ(n, 7u);
  ASSERT_TRUE(pty.writeAll("\r\nNO CARRIER\r\n"));
  ASSERT_TRUE(queued(14));
  ASSERT_EQ(dev->purge(PURGE_RXCLEAR), ERROR_SUCCESS);
  COMSTAT st;
  DWORD errors = 0;
  ASSERT_EQ(dev->clearError(errors, &st), ERROR_SUCCESS);
  EXPECT_EQ(st.cbInQue, 0u);  // still dropped
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(tapped, "read,queued,\r\nNO CARRIER\r\n");
  }
  // Without the tap nothing more is seen.
  dev->setInputTap(nullptr);
  ASSERT_TRUE(pty.writeAll("late"));
  ASSERT_TRUE(queued(4));
  ASSERT_EQ(dev->read(buf, sizeof buf, n), ERROR_SUCCESS);
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(tapped, "read,queued,\r\nNO CARRIER\r\n");
}

// A line set up through forPath before the open is the one the device uses, and its DSR is already
// seen by getModemStatus. Opening raises DTR and RTS, escape and setState then drive them, and
// destroying the device drops DTR and counts one close.
TEST(SerialDevice, SimulatedLineCarriesModemLinesBothWays) {
  PtyPair pty;
  auto line = SimulatedLine::forPath(pty.path());
  line->setDsr(true);  // prepared before the system opens the device
  auto dev = openOk(pty.path());
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->simulatedLine(), line);
  EXPECT_TRUE(line->dtr());
  EXPECT_TRUE(line->rts());

  DWORD status = 0;
  ASSERT_EQ(dev->getModemStatus(status), ERROR_SUCCESS);
  EXPECT_EQ(status, MS_DSR_ON);

  struct Escape {
    DWORD function;
    bool dtr, rts, brk;
  };
  // Each row is the line state after its function, applied in order. CLRDTR drops DTR, CLRRTS
  // drops RTS, SETBREAK raises break, SETDTR raises DTR with break still on, CLRBREAK clears
  // break, and SETRTS restores RTS.
  const Escape escapes[] = {
      {CLRDTR, false, true, false}, {CLRRTS, false, false, false}, {SETBREAK, false, false, true},
      {SETDTR, true, false, true},  {CLRBREAK, true, false, false}, {SETRTS, true, true, false},
  };
  for (const auto& e : escapes) {
    ASSERT_EQ(dev->escape(e.function), ERROR_SUCCESS) << e.function;
    EXPECT_EQ(line->dtr(), e.dtr) << e.function;
    EXPECT_EQ(line->rts(), e.rts) << e.function;
    EXPECT_EQ(line->breakOn(), e.brk) << e.function;
  }
  // 77 is none of the escape functions above, so it is refused.
  EXPECT_EQ(dev->escape(77), ERROR_INVALID_PARAMETER);

  // The settings record's DTR and RTS control drive the lines too.
  DCB dcb;
  ASSERT_EQ(dev->getState(dcb), ERROR_SUCCESS);
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  ASSERT_EQ(dev->setState(dcb), ERROR_SUCCESS);
  EXPECT_FALSE(line->dtr());
  EXPECT_FALSE(line->rts());
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  ASSERT_EQ(dev->setState(dcb), ERROR_SUCCESS);
  EXPECT_TRUE(line->dtr());

  int closes = line->closeCount();
  dev.reset();
  EXPECT_FALSE(line->dtr());
  EXPECT_EQ(line->closeCount(), closes + 1);
}

// Each case holds an action on the line, the events waitEvent must report, the error bits
// clearError must return, and the modem status afterwards.
struct LineEventCase {
  const char* what;
  void (*act)(SimulatedLine&);
  DWORD events;
  DWORD errors;
  DWORD status;
};

// A fresh terminal and device per case keep the line state and pending events of one case from
// reaching the next.
TEST(SerialDevice, SimulatedLineRaisesPortEvents) {
  const LineEventCase cases[] = {
      {"DSR on", [](SimulatedLine& l) { l.setDsr(true); }, EV_DSR, 0, MS_DSR_ON},
      {"DSR off", [](SimulatedLine& l) { l.setDsr(true); l.setDsr(false); }, EV_DSR, 0, 0},
      {"carrier on", [](SimulatedLine& l) { l.setCarrier(true); }, EV_RLSD, 0, MS_RLSD_ON},
      {"CTS on", [](SimulatedLine& l) { l.setCts(true); }, EV_CTS, 0, MS_CTS_ON},
      {"ring", [](SimulatedLine& l) { l.setRing(true); }, EV_RING, 0, MS_RING_ON},
      {"break", [](SimulatedLine& l) { l.injectBreak(); }, EV_BREAK, CE_BREAK, 0},
      {"framing and overrun", [](SimulatedLine& l) { l.injectLineError(CE_FRAME | CE_OVERRUN); }, EV_ERR,
       CE_FRAME | CE_OVERRUN, 0},
      {"parity", [](SimulatedLine& l) { l.injectLineError(CE_RXPARITY); }, EV_ERR, CE_RXPARITY, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PtyPair pty;
    auto dev = openOk(pty.path());
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->setMask(0x1F3 | EV_CTS), ERROR_SUCCESS);
    c.act(*dev->simulatedLine());
    DWORD events = 0;
    ASSERT_EQ(dev->waitEvent(events), ERROR_SUCCESS);
    EXPECT_EQ(events, c.events);
    DWORD errors = 0;
    ASSERT_EQ(dev->clearError(errors, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(errors, c.errors);
    // A second clearError must return 0, so reading the errors also clears them.
    ASSERT_EQ(dev->clearError(errors, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(errors, 0u);
    DWORD status = 0;
    ASSERT_EQ(dev->getModemStatus(status), ERROR_SUCCESS);
    EXPECT_EQ(status, c.status);
  }
}

// DSR changes too, but only EV_RLSD is in the mask, so the wait reports that bit alone.
TEST(SerialDevice, EventsOutsideTheMaskAreNotReported) {
  PtyPair pty;
  auto dev = openOk(pty.path());
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(dev->setMask(EV_RLSD), ERROR_SUCCESS);
  dev->simulatedLine()->setDsr(true);
  dev->simulatedLine()->setCarrier(true);
  DWORD events = 0;
  ASSERT_EQ(dev->waitEvent(events), ERROR_SUCCESS);
  EXPECT_EQ(events, EV_RLSD);
}

// With no mask, waitEvent fails at once. A pending wait ends with success and no events when the
// mask is set again (even to the same value), and with ERROR_OPERATION_ABORTED on cancelIo. After
// stopIo, wait, write and read all fail straight away.
TEST(SerialDevice, PendingWaitEndsOnMaskChangeCancelAndStop) {
  PtyPair pty;
  auto dev = openOk(pty.path());
  ASSERT_NE(dev, nullptr);
  DWORD events = 99;
  EXPECT_EQ(dev->waitEvent(events), ERROR_INVALID_PARAMETER);  // empty mask

  ASSERT_EQ(dev->setMask(EV_RXCHAR), ERROR_SUCCESS);
  DWORD result = 99;
  pokeUntilDone([&] { result = dev->waitEvent(events); }, [&] { dev->setMask(EV_RXCHAR); });
  EXPECT_EQ(result, ERROR_SUCCESS);
  EXPECT_EQ(events, 0u);

  pokeUntilDone([&] { result = dev->waitEvent(events); }, [&] { dev->cancelIo(); });
  EXPECT_EQ(result, ERROR_OPERATION_ABORTED);

  dev->stopIo();
  EXPECT_EQ(dev->waitEvent(events), ERROR_OPERATION_ABORTED);
  BYTE b = 0;
  DWORD n = 0;
  EXPECT_EQ(dev->write(&b, 1, n), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(dev->read(&b, 1, n), ERROR_OPERATION_ABORTED);
}

// Closing the master side while a wait is parked ends it with ERROR_INVALID_HANDLE, and later
// writes fail the same way.
TEST(SerialDevice, ClosingTheFarSideInvalidatesTheDevice) {
  PtyPair pty;
  auto dev = openOk(pty.path());
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(dev->setMask(EV_RXCHAR | EV_DSR), ERROR_SUCCESS);
  const pid_t waiter = zantest::currentThreadTid();
  std::thread closer([&] {
    // The modem goes while the wait is parked, not before it began.
    eventually([&] { return zantest::threadWaits(waiter); });
    pty.closeMaster();
  });
  DWORD events = 0;
  EXPECT_EQ(dev->waitEvent(events), ERROR_INVALID_HANDLE);
  closer.join();
  BYTE b = 1;
  DWORD n = 0;
  EXPECT_EQ(dev->write(&b, 1, n), ERROR_INVALID_HANDLE);
}

TEST(SerialDevice, WriteAbortsWhenPurged) {
  PtyPair pty;
  auto dev = openOk(pty.path());
  ASSERT_NE(dev, nullptr);
  std::string big(1 << 20, 'x');  // far more than the pseudo-terminal holds
  DWORD n = 0;
  DWORD result = 99;
  // The write blocks once the terminal's buffer is full. Purging with PURGE_TXABORT must end it as
  // aborted, with n counting only the part that got through.
  pokeUntilDone(
      [&] { result = dev->write(reinterpret_cast<const BYTE*>(big.data()), static_cast<DWORD>(big.size()), n); },
      [&] { dev->purge(PURGE_TXABORT); });
  EXPECT_EQ(result, ERROR_OPERATION_ABORTED);
  EXPECT_LT(n, big.size());
}

}  // namespace
