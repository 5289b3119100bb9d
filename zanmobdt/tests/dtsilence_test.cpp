// A modem that goes silent, or vanishes, in any state of the link: the core
// always hears what happened (the link failed, the modem is out of range, a
// request or packet failed, the interface closed) within a bound that the
// driver's own time-outs give, and a close afterwards always ends.
#include "dt_fixture.h"

namespace {

using namespace dttest;
using namespace dtstate;

// Response time-outs of these tests, in seconds; a time-out ends on the
// list's first tick past it.
constexpr std::uint32_t kSilenceT = 5;
constexpr std::uint32_t kSilenceStep = (kSilenceT + 1) * 1000;
// How long, in real time, a vanished modem's port may take to be noticed.
constexpr int kVanishNoticeMs = 1000;

enum class SilenceFault { Silent, Vanish };

class DTSilenceTest : public DTDriverTest {
 protected:
  struct Row {
    std::uint16_t state;
    const char* what;
    Keys keys;
    bool running;         // the link is up first
    std::string command;  // the fault starts with this command (empty: on reaching the state)
    int nth;              // which of its sends (counted from the fault's arming)
    std::function<void(DTSilenceTest&, Rig&)> prep;  // before the fault is armed
    std::function<void(Rig&)> trigger;               // after it is armed
    std::function<bool(Rig&)> told;                  // what the core hears of a silent modem
    std::uint32_t boundMs;
  };

  static Keys timeouts(Keys k) {
    for (const char* t : {"Timeout1", "Timeout2", "Timeout3"}) k[t] = std::to_string(kSilenceT);
    return k;
  }
  static std::function<bool(Rig&)> event(std::int32_t type, std::int32_t subtype = -1, eRC rc = eOK) {
    return [=](Rig& r) {
      for (const auto& e : r.posted.of(type, subtype))
        if (e.rc == rc) return true;
      return false;
    };
  }
  // What a vanished modem must bring: the link failed (start-up), the core
  // is asked to close (running), the close ends, or the line was refused.
  static bool linkLost(Rig& r) {
    return r.posted.count(eRdn_InterfaceStatus, eRdn_InterfaceFailed) > 0 || r.posted.count(eRdn_Close) > 0 ||
           r.posted.count(eRdn_Closed) > 0 || r.posted.count(eRdn_OpenResult) > 0;
  }

  void run(const Row& row, SilenceFault fault) {
    SCOPED_TRACE(std::string(row.what) + (fault == SilenceFault::Silent ? " / silent" : " / vanished"));
    Rig& r = startOnLine(timeouts(row.keys));
    if (row.running) {
      ASSERT_TRUE(reaches(r, STE_Initialized)) << tail();
    }
    if (row.prep) row.prep(*this, r);
    const std::size_t before = row.command.empty() ? 0 : r.sim->count(row.command);
    if (!row.command.empty()) r.sim->silentFrom(row.command, row.nth);
    r.posted.clear();
    if (row.trigger) row.trigger(r);
    if (row.command.empty()) {
      ASSERT_TRUE(reaches(r, row.state, 8 * kSilenceStep)) << tail();
      if (fault == SilenceFault::Silent) r.sim->mute();
    } else {
      ASSERT_TRUE(runUntil([&] { return r.sim->count(row.command) >= before + static_cast<std::size_t>(row.nth); },
                           row.boundMs, 1000))
          << tail();
    }
    if (row.state != STE_Initial && !row.command.empty() && !row.running) {
      EXPECT_EQ(stateOf(r), row.state);
    }
    const auto told = fault == SilenceFault::Silent ? row.told : std::function<bool(Rig&)>(&DTSilenceTest::linkLost);
    if (fault == SilenceFault::Vanish) {
      r.sim->vanish();
      // The port tells of a vanished modem in real time; the manual clock
      // must not outrun that notice (it can take tens of milliseconds on a
      // busy machine) and turn it into a row that never hears it.
      eventually([&] { return told(r); }, kVanishNoticeMs);
    }
    ASSERT_TRUE(runUntil([&] { return told(r); }, row.boundMs, 1000)) << "state " << stateOf(r) << "\n" << tail();
    // Whatever the link does now, a close ends within one response time-out.
    const std::size_t closed = r.posted.count(eRdn_Closed);
    request(r, eRdn_Close);
    EXPECT_TRUE(runUntil([&] { return r.posted.count(eRdn_Closed) > closed; }, kSilenceStep, 1000)) << tail();
    r.stop();
  }

  std::vector<Row> startUpRows() {
    const auto failed = event(eRdn_InterfaceStatus, eRdn_InterfaceFailed);
    const auto outOfRange = event(eRdn_NetworkStatus, eRdn_StatusOutOfRange);
    auto cmd = [&](std::uint16_t s, const char* what, const char* c, std::uint32_t steps, int nth = 1) {
      return Row{s, what, {}, false, c, nth, nullptr, nullptr, failed, steps * kSilenceStep + 2000};
    };
    return {
        // Silent from the start: every rate is probed, then the link fails.
        Row{STE_Initial, "STE_Initial", {}, false, "", 0, nullptr, nullptr, failed, 7 * kSilenceStep},
        cmd(STE_TestingBaud, "STE_TestingBaud", "4E", 6),
        cmd(STE_NCLRebooting, "STE_NCLRebooting", "64", 1),
        Row{STE_PauseAfterNCLReboot,
            "STE_PauseAfterNCLReboot",
            {},
            false,
            "",
            0,
            nullptr,
            nullptr,
            failed,
            kSilenceStep + 3000},
        cmd(STE_SettingRcvMode, "STE_SettingRcvMode", "5A", 1),
        cmd(STE_EnablingRcvDataEvent, "STE_EnablingRcvDataEvent", "3A", 1),
        cmd(STE_EnablingRxEvent, "STE_EnablingRxEvent", "3D", 1),
        cmd(STE_EnablingHWEvent, "STE_EnablingHWEvent", "3E", 1),
        cmd(STE_EnablingControlEvent, "STE_EnablingControlEvent", "3G", 1),
        cmd(STE_SettingRTSCTS, "STE_SettingRTSCTS", "5D", 1),
        cmd(STE_EnablingReceiver, "STE_EnablingReceiver", "5C", 1),
        cmd(STE_EnablingTransmitter, "STE_EnablingTransmitter", "5B", 1),
        // The identity queries go on without their answers; the rate
        // command after them fails the start.
        cmd(STE_GettingProdID, "STE_GettingProdID", "4C", 5),
        cmd(STE_GettingRPMID, "STE_GettingRPMID", "4E", 4, 2),
        cmd(STE_GettingVendorID, "STE_GettingVendorID", "4K", 3),
        cmd(STE_GettingSWVersion, "STE_GettingSWVersion", "4D", 2),
        cmd(STE_SettingModemBaudRate, "STE_SettingModemBaudRate", "5K", 1),
        Row{STE_PauseAfterSetBaudRate,
            "STE_PauseAfterSetBaudRate",
            {},
            false,
            "",
            0,
            nullptr,
            nullptr,
            failed,
            2 * kSilenceStep + 2000},
        cmd(STE_EnablingPowerSaveMode, "STE_EnablingPowerSaveMode", "5I", 2),
        cmd(STE_GettingGroupID, "STE_GettingGroupID", "4H", 1),
        Row{STE_GettingRangeInfo,
            "STE_GettingRangeInfo",
            {},
            false,
            "4e",
            1,
            nullptr,
            nullptr,
            outOfRange,
            kSilenceStep + 2000},
        Row{STE_NCLFlushingModemQueues,
            "STE_NCLFlushingModemQueues",
            {{"NCLInitSteps", "0 1 36 22"}},
            false,
            "63",
            1,
            nullptr,
            nullptr,
            failed,
            kSilenceStep + 2000},
        Row{STE_GettingStatusBlock,
            "STE_GettingStatusBlock",
            {{"NCLInitSteps", "0 1 40 22"}},
            false,
            "4B",
            1,
            nullptr,
            nullptr,
            outOfRange,
            kSilenceStep + 2000},
        Row{STE_DisablingPowerSaveMode,
            "STE_DisablingPowerSaveMode",
            {{"NCLInitSteps", "0 1 13 37 20 22"}},
            false,
            "5I",
            1,
            nullptr,
            nullptr,
            failed,
            2 * kSilenceStep + 2000},
        // No rate answers: the native-mode commands, then the bogus probe.
        Row{STE_SwitchingToNative,
            "STE_SwitchingToNative",
            {{"SwitchToNative1", "AT+N"}},
            false,
            "",
            0,
            [](DTSilenceTest&, Rig& r) { r.sim->silentRpmProbes(6); },
            nullptr,
            failed,
            2 * kSilenceStep + 2000},
        Row{STE_BogusNCLCmd,
            "STE_BogusNCLCmd",
            {{"SwitchToNative1", "AT+N"}},
            false,
            "4E",
            7,
            [](DTSilenceTest&, Rig& r) { r.sim->silentRpmProbes(6); },
            nullptr,
            failed,
            8 * kSilenceStep},
    };
  }

  std::vector<Row> runningRows() {
    auto req = [](std::int32_t type, std::int32_t v1 = 0) { return [=](Rig& r) { request(r, type, v1); }; };
    auto q = [&](std::uint16_t s, const char* what, const char* caps, const char* c, std::int32_t type,
                 std::int32_t v1 = 0) {
      return Row{s,
                 what,
                 {{"ModemCapabilities", caps}},
                 true,
                 c,
                 1,
                 nullptr,
                 req(type, v1),
                 event(type, -1, eErrFailed),
                 kSilenceStep + 2000};
    };
    const auto closeAsked = [](Rig& r) { return r.posted.count(eRdn_Close) > 0; };
    const auto closed = [](Rig& r) { return r.posted.count(eRdn_Closed) > 0; };
    return {
        Row{STE_Initialized,
            "STE_Initialized",
            {},
            true,
            "1@",
            1,
            nullptr,
            [](Rig& r) { sendPacket(r, "silence"); },
            [](Rig& r) { return r.posted.count(eMsg_PacketTransmitFailed) == 1; },
            kSilenceStep + 2000},
        Row{STE_GettingRadioChannel,
            "STE_GettingRadioChannel",
            {},
            true,
            "4j",
            1,
            nullptr,
            req(eMsg_NetworkSpecific),
            [](Rig& r) { return r.posted.count(eMsg_NetworkSpecific) == 1; },
            kSilenceStep + 2000},
        q(STE_GettingBatteryStrength, "STE_GettingBatteryStrength", "8", "4m", eRdn_BatteryStrength),
        q(STE_GettingSignalStrength, "STE_GettingSignalStrength", "4", "4k", eRdn_SignalStrength),
        q(STE_GettingSignalQuality, "STE_GettingSignalQuality", "256", "Z", eMsg_SignalQuality),
        q(STE_GettingRangeInfo, "STE_GettingRangeInfo (status block)", "0", "4e", eMsg_StatusBlock),
        q(STE_GettingStatusBlock, "STE_GettingStatusBlock", "0", "4B", eMsg_NetworkStatus),
        q(STE_EnablingPowerSaveMode, "STE_EnablingPowerSaveMode", "32", "5I", eRdn_SetBatteryMode, 1),
        q(STE_DisablingPowerSaveMode, "STE_DisablingPowerSaveMode", "32", "5I", eRdn_SetBatteryMode, 0),
        q(STE_EnteringSleepMode, "STE_EnteringSleepMode", "128", "3D", eRdn_SleepMode, 1),
        Row{STE_LeavingSleepMode,
            "STE_LeavingSleepMode",
            {{"ModemCapabilities", "128"}},
            true,
            "3D",
            1,
            [](DTSilenceTest& t, Rig& r) {
              request(r, eRdn_SleepMode, 1);
              ASSERT_TRUE(t.runUntil([&] { return r.posted.count(eRdn_SleepMode) == 1; }, kSilenceStep));
            },
            req(eRdn_SleepMode, 0),
            event(eRdn_SleepMode, -1, eErrFailed),
            kSilenceStep + 2000},
        Row{STE_DisablingTransmitter,
            "STE_DisablingTransmitter",
            {{"ModemCapabilities", "64"}},
            true,
            "5B",
            1,
            nullptr,
            req(eRdn_Transmitter, 0),
            closeAsked,
            kSilenceStep + 2000},
        Row{STE_EnablingTransmitterAfterDisable,
            "STE_EnablingTransmitterAfterDisable",
            {{"ModemCapabilities", "64"}},
            true,
            "5B",
            1,
            [](DTSilenceTest& t, Rig& r) {
              request(r, eRdn_Transmitter, 0);
              ASSERT_TRUE(t.runUntil([&] { return r.posted.count(eRdn_InterfaceStatus, eRdn_TransmitterOff) == 1; },
                                     kSilenceStep));
            },
            req(eRdn_Transmitter, 1),
            closeAsked,
            kSilenceStep + 2000},
        Row{STE_ShuttingDownTransmitter,
            "STE_ShuttingDownTransmitter",
            {},
            true,
            "5B",
            1,
            nullptr,
            req(eRdn_Close),
            closed,
            kSilenceStep + 2000},
        Row{STE_ShuttingDownReceiver,
            "STE_ShuttingDownReceiver",
            {},
            true,
            "5C",
            1,
            nullptr,
            req(eRdn_Close),
            closed,
            kSilenceStep + 2000},
    };
  }
};

TEST_F(DTSilenceTest, AModemSilentFromAnyStartUpStateOnIsReported) {
  for (const Row& row : startUpRows()) run(row, SilenceFault::Silent);
}

TEST_F(DTSilenceTest, AModemVanishedInAnyStartUpStateIsReported) {
  for (const Row& row : startUpRows()) run(row, SilenceFault::Vanish);
}

TEST_F(DTSilenceTest, AModemSilentFromAnyRunningStateOnIsReported) {
  for (const Row& row : runningRows()) run(row, SilenceFault::Silent);
}

TEST_F(DTSilenceTest, AModemVanishedInAnyRunningStateIsReported) {
  for (const Row& row : runningRows()) run(row, SilenceFault::Vanish);
}

}  // namespace
