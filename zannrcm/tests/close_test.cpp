// The core's close in every state of the driver, against a modem that has
// gone silent (or only never answers the disconnect): the core gives a close
// 10 s, so the driver confirms it within its close bound on its own clock,
// once, after the end of every packet handed over before it, and then
// unloads without waiting for the clock.
#include <chrono>
#include <future>

#include "nr_time_fixture.h"

namespace nrtest {
namespace {

// Well inside the core's 10 s, whatever the load of the machine.
static_assert(norcom::kCloseBoundMs <= 5000);

// The clock's step while the close runs: the bound is measured to it.
constexpr std::uint32_t kCloseStepMs = 500;

enum class Modem { Silent, NoDisconnectResponse };

struct CloseCase {
  Step step;
  bool packet;  // the core hands over a packet just before the close
  Modem modem;
};

std::vector<CloseCase> closeCases() {
  std::vector<CloseCase> out;
  for (const Step& s : roadSteps()) {
    out.push_back({s, false, Modem::Silent});
    out.push_back({s, true, Modem::Silent});
  }
  for (const Step& s : roadSteps()) {
    const std::string name = s.name;
    if (name == "ModemReady" || name == "ModemReadyAwaitingTransmitResponse" || name == "ShortholdMode" ||
        name == "ShortholdLeave") {
      out.push_back({s, true, Modem::NoDisconnectResponse});
    }
  }
  return out;
}

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.step.name; }

class NorcomClose : public NorcomTimeTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(NorcomClose, IsConfirmedOnceWithinTheBoundAfterEveryPacketAndTheDriverUnloads) {
  const CloseCase& c = GetParam();
  c.step.reach(*this);
  if (HasFatalFailure()) return;
  ASSERT_NE(handle, nullptr);
  quiesce();
  ASSERT_EQ(ctx().stateNow.load(), c.step.state) << lastLog();
  if (c.modem == Modem::Silent) {
    sim->setSilent(true);
  } else {
    sim->setDisconnectAnswer(false);
  }
  quiesce();
  const std::size_t closesBefore = core.count(eMsg_CloseInterface);
  if (c.packet) send("last");
  close();
  const std::uint64_t from = elapsed;
  ASSERT_TRUE(tickUntil([&] { return core.count(eMsg_CloseInterface) > closesBefore; }, 4 * norcom::kCloseWaitMs,
                        kCloseStepMs))
      << lastLog();
  const std::uint64_t took = elapsed - from;
  EXPECT_LE(took, norcom::kCloseBoundMs) << "confirmed " << took << " ms after the request\n" << lastLog();
  EXPECT_EQ(core.all(eMsg_CloseInterface).back().rc, eOK);
  EXPECT_EQ(settledBeforeClose(closesBefore + 1), sent) << "every packet's end before the close";
  // The driver's own waits (the disconnect's, a frame's resends) pass: no
  // second confirmation, no packet ended twice.
  tickUntil([] { return false; }, norcom::kCloseWaitMs + norcom::kFrameWaitsMs);
  EXPECT_EQ(core.count(eMsg_CloseInterface), closesBefore + 1);
  EXPECT_EQ(settled(), sent);
  // The core unloads it: the exit takes none of the driver's time.
  auto exited = std::async(std::launch::async, [this] { stop(); });
  EXPECT_EQ(exited.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the exit hangs";
  exited.wait();
}

INSTANTIATE_TEST_SUITE_P(Table, NorcomClose, ::testing::ValuesIn(closeCases()), [](const auto& info) {
  const CloseCase& c = info.param;
  return std::string(c.step.name) + (c.packet ? "_WithPacket" : "") +
         (c.modem == Modem::NoDisconnectResponse ? "_NoDisconnectResponse" : "_Silent");
});

}  // namespace
}  // namespace nrtest
