#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/serial.h"
#include "plat/simline.h"
#include "plat/simtapi.h"
#include "plat/tapi.h"
#include "plat/thread.h"
#include "zan/comport.h"
#include "zan/serializer.h"
#include "zantest/thread_state.h"
#include "zantest/eventually.h"
#include "zantest/pty_pair.h"

using zantest::eventually;

using namespace plat;
using zantest::PtyPair;

namespace {

// What the port delivered, in order.
struct Deliveries {
  std::mutex m;
  std::string bytes;
  std::vector<unsigned short> flags;
  std::vector<char> order;  // 'b' bytes, 'f' flags
  size_t largestChunk = 0;
  std::function<void()> hook;  // runs inside the callback

  static void callback(void* ctx, const unsigned char* data, unsigned int length, unsigned short flags) {
    auto* d = static_cast<Deliveries*>(ctx);
    if (d->hook) d->hook();
    std::lock_guard<std::mutex> g(d->m);
    if (data) {
      d->bytes.append(reinterpret_cast<const char*>(data), length);
      d->largestChunk = std::max<size_t>(d->largestChunk, length);
      d->order.push_back('b');
    } else {
      d->flags.push_back(flags);
      d->order.push_back('f');
    }
  }
  size_t byteCount() {
    std::lock_guard<std::mutex> g(m);
    return bytes.size();
  }
  size_t flagCount() {
    std::lock_guard<std::mutex> g(m);
    return flags.size();
  }
};

std::string bytePattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return s;
}

// A second descriptor of the device, opened before the port takes it
// (after that only root could open it), to see its input queue.
struct QueuePeek {
  explicit QueuePeek(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK)) {}
  ~QueuePeek() {
    if (fd >= 0) ::close(fd);
  }
  QueuePeek(const QueuePeek&) = delete;
  QueuePeek& operator=(const QueuePeek&) = delete;
  // Waits until the input queue holds n bytes: the far side's writes reach
  // it asynchronously.
  bool waitQueued(int n) const {
    return eventually([&] {
      int q = 0;
      return ::ioctl(fd, FIONREAD, &q) == 0 && q >= n;
    });
  }
  int fd;
};

class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(serializer.init(), 1);
    serializer.start();
  }
  void TearDown() override { serializer.exit(); }

  // A port on the device, as a connected call hands it over.
  std::unique_ptr<ComPort> openPort() {
    DWORD err = 0;
    auto dev = SerialDevice::open(pty.path(), &err);
    EXPECT_NE(dev, nullptr);
    auto port = std::make_unique<ComPort>(std::move(dev));
    EXPECT_EQ(port->getLastError(), 0);
    return port;
  }
  std::unique_ptr<ComPort> startPort() {
    auto port = openPort();
    DCB* dcb = port->GetCurrentDCB();
    EXPECT_NE(dcb, nullptr);
    EXPECT_EQ(port->init(Deliveries::callback, &got, &serializer, dcb), 0);
    delete dcb;
    return port;
  }

  PtyPair pty;
  Serializer serializer;
  Deliveries got;
};

TEST_F(ComPortTest, EmptyPortAndInvalidHandle) {
  ComPort empty;
  EXPECT_EQ(empty.init(Deliveries::callback, &got, &serializer, 9600, 0, 0, 8), 13);
  EXPECT_EQ(empty.getLastError(), 13);
  const unsigned char b = 1;
  EXPECT_EQ(empty.write(&b, 1), 6);
  EXPECT_EQ(empty.control(1, 1), 0);
  EXPECT_EQ(empty.getStatus(0), 0);
  EXPECT_EQ(empty.GetCurrentDCB(), nullptr);
  EXPECT_EQ(empty.changeBaud(9600), 6u);
  empty.exit();

  ComPort invalid(std::unique_ptr<SerialDevice>{});
  EXPECT_EQ(invalid.getLastError(), 6);
  EXPECT_EQ(invalid.init(Deliveries::callback, &got, &serializer, 9600, 0, 0, 8), 13);
}

TEST_F(ComPortTest, BytesFlowBothWaysInLargeChunks) {
  auto port = startPort();
  const std::string out = bytePattern(5000);
  EXPECT_EQ(port->write(reinterpret_cast<const unsigned char*>(out.data()), static_cast<unsigned>(out.size())), 0);
  EXPECT_EQ(pty.readSome(out.size()), out);
  EXPECT_EQ(port->write(nullptr, 0), 0);  // nothing to write is no error

  const std::string in = bytePattern(6000).substr(100);
  ASSERT_TRUE(pty.writeAll(in));
  ASSERT_TRUE(eventually([&] { return got.byteCount() == in.size(); }));
  std::lock_guard<std::mutex> g(got.m);
  EXPECT_EQ(got.bytes, in);
  EXPECT_LE(got.largestChunk, 1024u);
  EXPECT_TRUE(got.flags.empty());
}

TEST_F(ComPortTest, OpensByTelephonyLineName) {
  setTelephonyProvider(nullptr);
  ComPort noTelephony("Radio Modem");
  EXPECT_EQ(noTelephony.getLastError(), LINEERR_OPERATIONUNAVAIL);

  auto sim = std::make_shared<SimulatedTelephony>();
  SimulatedTelephony::LineSpec other;
  other.info.name = "Other";
  other.devicePath = "/dev/null";
  sim->addLine(other);
  SimulatedTelephony::LineSpec spec;
  spec.info.name = "Radio Modem";
  spec.devicePath = pty.path();
  sim->addLine(spec);
  setTelephonyProvider(sim);

  ComPort missing("No Such Modem");
  EXPECT_EQ(missing.getLastError(), -1);
  ComPort port("Radio Modem");
  ASSERT_EQ(port.getLastError(), 0);
  // Opened by name: 9600 8N1 in the stored settings.
  std::unique_ptr<DCB> dcb(port.GetCurrentDCB());
  ASSERT_NE(dcb, nullptr);
  EXPECT_EQ(dcb->BaudRate, 9600u);
  EXPECT_EQ(dcb->ByteSize, 8);
  EXPECT_EQ(dcb->Parity, NOPARITY);
  ASSERT_EQ(port.init(Deliveries::callback, &got, &serializer, dcb.get()), 0);
  const unsigned char hello[] = {'h', 'i'};
  EXPECT_EQ(port.write(hello, 2), 0);
  EXPECT_EQ(pty.readSome(2), "hi");
  EXPECT_EQ(sim->openLines(1), 0);  // the look-up closed what it opened
  setTelephonyProvider(nullptr);
}

// A provider that reports a line's name outside what it filled in: past the
// filled part, or over the fixed fields. No port is opened by such bytes.
TEST_F(ComPortTest, ANameOutsideTheFilledCapabilitiesOpensNothing) {
  auto sim = std::make_shared<SimulatedTelephony>();
  SimulatedTelephony::LineSpec past;
  past.info.name = "Past Z";
  past.info.nameOffsetShift = 5;  // "Z" and its end stay inside, the rest lies past it
  past.devicePath = pty.path();
  sim->addLine(past);
  SimulatedTelephony::LineSpec header = past;
  header.info.name = "Header";
  header.info.nameOffsetShift =
      static_cast<std::int32_t>(offsetof(LINEDEVCAPS, dwMediaModes)) - static_cast<std::int32_t>(sizeof(LINEDEVCAPS));
  sim->addLine(header);
  setTelephonyProvider(sim);
  for (const std::string& name : {std::string("Z"), std::string(1, static_cast<char>(LINEMEDIAMODE_DATAMODEM))}) {
    SCOPED_TRACE(name);
    ComPort port(name.c_str());
    EXPECT_EQ(port.getLastError(), -1);
  }
  EXPECT_EQ(sim->openLines(1), 0);
  setTelephonyProvider(nullptr);
}

TEST_F(ComPortTest, SettingsReadBackWithStty) {
  auto p = openPort();
  ASSERT_EQ(p->init(Deliveries::callback, &got, &serializer, 19200, ODDPARITY, TWOSTOPBITS, 7), 0);
  auto words = zantest::sttyWords(pty.path());
  auto has = [&](const char* w) { return std::find(words.begin(), words.end(), w) != words.end(); };
  EXPECT_TRUE(has("19200"));
  EXPECT_TRUE(has("parodd"));
  EXPECT_TRUE(has("cstopb"));
  EXPECT_TRUE(has("-crtscts"));
  std::unique_ptr<DCB> dcb(p->GetCurrentDCB());
  ASSERT_NE(dcb, nullptr);
  EXPECT_EQ(dcb->BaudRate, 19200u);
  EXPECT_EQ(dcb->Parity, ODDPARITY);
  EXPECT_EQ(dcb->fParity, 1u);
  EXPECT_EQ(dcb->StopBits, TWOSTOPBITS);
  EXPECT_EQ(dcb->ByteSize, 7);

  // The device's speed changes; the stored settings stay.
  EXPECT_EQ(p->changeBaud(57600), 0u);
  words = zantest::sttyWords(pty.path());
  EXPECT_TRUE(has("57600"));
  std::unique_ptr<DCB> again(p->GetCurrentDCB());
  EXPECT_EQ(again->BaudRate, 19200u);

  dcb->fOutxCtsFlow = 1;
  dcb->fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb->BaudRate = 115200;
  EXPECT_EQ(p->SetCurrentDCB(dcb.get()), 0u);
  words = zantest::sttyWords(pty.path());
  EXPECT_TRUE(has("115200"));
  EXPECT_TRUE(has("crtscts"));

  dcb->ByteSize = 3;
  EXPECT_EQ(p->SetCurrentDCB(dcb.get()), ERROR_INVALID_PARAMETER);
}

TEST_F(ComPortTest, ControlAndStatusReachTheLine) {
  auto port = startPort();
  auto line = SimulatedLine::forPath(pty.path());
  EXPECT_NE(port->control(1, 0), 0);
  EXPECT_FALSE(line->dtr());
  EXPECT_NE(port->control(1, 1), 0);
  EXPECT_TRUE(line->dtr());
  EXPECT_NE(port->control(2, -1), 0);  // any other `what` is RTS; on <= 0 clears
  EXPECT_FALSE(line->rts());
  EXPECT_NE(port->control(0, 1), 0);
  EXPECT_TRUE(line->breakOn());
  EXPECT_NE(port->control(0, 0), 0);
  EXPECT_FALSE(line->breakOn());

  line->setCts(true);
  line->setRing(true);
  EXPECT_EQ(port->getStatus(0), 0);
  EXPECT_EQ(port->getStatus(1), 0);
  EXPECT_EQ(port->getStatus(2), 1);
  EXPECT_EQ(port->getStatus(3), 1);
  EXPECT_EQ(port->getStatus(7), 0);
}

struct FlagCase {
  const char* what;
  void (*act)(SimulatedLine&);
  std::vector<unsigned short> flags;
};

TEST_F(ComPortTest, LineEventFlagsWithTheirPriority) {
  const FlagCase cases[] = {
      {"DSR on", [](SimulatedLine& l) { l.setDsr(true); }, {COMPORT_DSR_ON}},
      {"carrier on", [](SimulatedLine& l) { l.setCarrier(true); }, {COMPORT_CARRIER_ON}},
      {"break", [](SimulatedLine& l) { l.injectBreak(); }, {COMPORT_BREAK}},
      {"framing and overrun", [](SimulatedLine& l) { l.injectLineError(CE_FRAME | CE_OVERRUN); },
       {COMPORT_FRAMING_ERROR}},
      {"overrun and parity", [](SimulatedLine& l) { l.injectLineError(CE_OVERRUN | CE_RXPARITY); },
       {COMPORT_OVERRUN_ERROR}},
      {"parity", [](SimulatedLine& l) { l.injectLineError(CE_RXPARITY); }, {COMPORT_PARITY_ERROR}},
      {"buffer overflow", [](SimulatedLine& l) { l.injectLineError(CE_RXOVER); }, {COMPORT_OTHER_ERROR}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PtyPair local;
    DWORD err = 0;
    auto dev = SerialDevice::open(local.path(), &err);
    ASSERT_NE(dev, nullptr);
    auto line = dev->simulatedLine();
    Deliveries d;
    ComPort port(std::move(dev));
    std::unique_ptr<DCB> dcb(port.GetCurrentDCB());
    ASSERT_EQ(port.init(Deliveries::callback, &d, &serializer, dcb.get()), 0);
    c.act(*line);
    ASSERT_TRUE(eventually([&] { return d.flagCount() == c.flags.size(); }));
    std::lock_guard<std::mutex> g(d.m);
    EXPECT_EQ(d.flags, c.flags);
  }
}

TEST_F(ComPortTest, DsrAndCarrierOffAreReportedWhenTheyDrop) {
  auto line = SimulatedLine::forPath(pty.path());
  line->setDsr(true);
  line->setCarrier(true);
  auto port = startPort();
  line->setDsr(false);
  ASSERT_TRUE(eventually([&] { return got.flagCount() == 1; }));
  line->setCarrier(false);
  ASSERT_TRUE(eventually([&] { return got.flagCount() == 2; }));
  std::lock_guard<std::mutex> g(got.m);
  EXPECT_EQ(got.flags, (std::vector<unsigned short>{COMPORT_DSR_OFF, COMPORT_CARRIER_OFF}));
}

TEST_F(ComPortTest, BytesAndLineEventsOfOneWakeAreBothDeliveredBytesFirst) {
  auto line = SimulatedLine::forPath(pty.path());
  std::mutex gate;
  std::condition_variable cv;
  bool inFirst = false;
  bool open = false;
  got.hook = [&] {
    std::unique_lock<std::mutex> g(gate);
    if (!inFirst) {
      inFirst = true;
      cv.notify_all();
      cv.wait(g, [&] { return open; });
    }
  };
  const QueuePeek peek(pty.path());
  ASSERT_GE(peek.fd, 0);
  auto port = startPort();
  ASSERT_TRUE(pty.writeAll("a"));
  {
    std::unique_lock<std::mutex> g(gate);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return inFirst; }));
  }
  // The read thread is inside the first delivery: these arrive together.
  line->setCarrier(true);
  ASSERT_TRUE(pty.writeAll("bc"));
  ASSERT_TRUE(peek.waitQueued(2));
  {
    std::lock_guard<std::mutex> g(gate);
    open = true;
  }
  cv.notify_all();
  ASSERT_TRUE(eventually([&] { return got.byteCount() == 3 && got.flagCount() == 1; }));
  std::lock_guard<std::mutex> g(got.m);
  EXPECT_EQ(got.bytes, "abc");
  EXPECT_EQ(got.flags, std::vector<unsigned short>{COMPORT_CARRIER_ON});
  EXPECT_EQ(got.order.back(), 'f');
}

TEST_F(ComPortTest, ClosingTheFarSideEndsTheReadThreadWithHandleInvalid) {
  auto port = startPort();
  pty.closeMaster();
  ASSERT_TRUE(eventually([&] { return got.flagCount() == 1; }));
  {
    std::lock_guard<std::mutex> g(got.m);
    EXPECT_EQ(got.flags[0], COMPORT_HANDLE_INVALID);
  }
  const unsigned char b = 1;
  EXPECT_EQ(port->write(&b, 1), ERROR_INVALID_HANDLE);
  port->exit();
  port->exit();  // the second finds nothing to stop
  EXPECT_EQ(port->write(&b, 1), 6);
  EXPECT_EQ(port->control(1, 1), 0);
  EXPECT_EQ(port->getStatus(0), 0);
  EXPECT_EQ(port->SetCurrentDCB(nullptr), 6u);
}

TEST_F(ComPortTest, WriteGivesUpWhenNobodyReads) {
  auto port = startPort();
  ManualClock clock;
  const std::string big = bytePattern(1 << 20);  // far more than the pseudo-terminal holds
  std::atomic<int> result{-1};
  std::thread writer([&] {
    result = port->write(reinterpret_cast<const unsigned char*>(big.data()), static_cast<unsigned>(big.size()));
  });
  // The clock moves only once the write is under way: moved earlier, the
  // port's 60 s would be over before its first device write.
  ASSERT_TRUE(eventually([&] {
    pollfd p{pty.master(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }));
  // Each device write ends after its own time-out (5 ms a byte + 250 ms);
  // the port stops trying after 60 s.
  ASSERT_TRUE(eventually(
      [&] {
        clock.advance(600000);
        return result != -1;
      },
      20000));
  writer.join();
  EXPECT_EQ(result, 4);
  EXPECT_EQ(port->getLastError(), 4);
  // What went out stays out.
  EXPECT_FALSE(pty.readSome(100, 2000).empty());
}

TEST_F(ComPortTest, ExitUnderTheSerializerLockWhileBytesArriveAndAWriteWaits) {
  auto port = startPort();
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    const std::string chunk = bytePattern(512);
    while (!stop) {
      if (::write(pty.master(), chunk.data(), chunk.size()) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(eventually([&] { return got.byteCount() > 0; }));
  // The modem line's thread holds its serializer's lock while it stops the
  // port; the read thread and a writer must not keep it waiting.
  std::optional<SerializerLock> held(std::in_place, serializer);
  unsigned short result = 99;
  std::atomic<pid_t> writerTid{0};
  std::thread writer([&] {
    writerTid = zantest::currentThreadTid();
    const std::string big = bytePattern(1 << 20);
    result = port->write(reinterpret_cast<const unsigned char*>(big.data()), static_cast<unsigned>(big.size()));
  });
  // The writer waits for the lock this thread holds.
  EXPECT_TRUE(eventually([&] { return writerTid.load() != 0 && zantest::threadWaits(writerTid.load()); }));
  port->exit();
  held.reset();
  writer.join();
  stop = true;
  feeder.join();
  EXPECT_EQ(result, 6);
}

TEST_F(ComPortTest, ExitWhileAWriteIsBlockedInTheDevice) {
  auto port = startPort();
  unsigned short result = 99;
  std::thread writer([&] {
    const std::string big = bytePattern(1 << 20);
    result = port->write(reinterpret_cast<const unsigned char*>(big.data()), static_cast<unsigned>(big.size()));
  });
  ASSERT_TRUE(eventually([&] { return pty.readSome(1, 50).size() == 1; }));
  port->exit();
  writer.join();
  EXPECT_EQ(result, ERROR_OPERATION_ABORTED & 0xFFFF);
}

}  // namespace
