// The frame's request and event mappings, each checked as one table.
#include "rdnmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zan/msgcodes.h"

namespace {

using rdnmap::CoreEvent;
using rdnmap::EventMapping;
using rdnmap::FrameState;

// One expected result of rdnmap::mapRequest for the core's request code `in`. rc and value1 are
// kept as text so that a field the mapping leaves unset compares as "-". For example,
// eMsg_ResumeInterface expects type eRdn_SuspendResume, rc "-" and value1 "323".
struct RequestRow {
  std::int32_t in;
  std::int32_t type;
  const char* rc;      // "-" when left alone
  const char* value1;  // "-" when left alone
  // In the table, closeRequested is true only for eMsg_CloseInterface, and Sequences uses it to
  // mark the close as reported. unexpected is true only for eMsg_OpenInterface, which still passes
  // unchanged and unmapped.
  bool closeRequested;
  bool mapped;
  bool unexpected;
};

// Puts a field's set flag and its value into one text. opt(false, 7) gives "-" and opt(true, 0)
// gives "0", so a mapping that sets value1 to 0 (DisableTransmitter) is told apart from one that
// leaves value1 alone.
std::string opt(bool set, std::int32_t v) { return set ? std::to_string(v) : "-"; }

// mapRequest takes only the code and no state, so each row stands alone and the rows' order does
// not matter.
TEST(RdnMapRequest, Table) {
  const RequestRow rows[] = {
      {eMsg_BatteryMode, eRdn_BatteryMode, "-", "-", false, true, false},
      {eMsg_BatteryStrength, eRdn_BatteryStrength, "-", "-", false, true, false},
      {eMsg_CloseInterface, eRdn_Close, "1", "-", true, true, false},
      {eMsg_DisableTransmitter, eRdn_Transmitter, "-", "0", false, true, false},
      {eMsg_EnableTransmitter, eRdn_Transmitter, "-", "1", false, true, false},
      {eMsg_EnterSleepMode, eRdn_SleepMode, "-", "1", false, true, false},
      {eMsg_ExitSleepMode, eRdn_SleepMode, "-", "0", false, true, false},
      {eMsg_OpenInterface, eMsg_OpenInterface, "-", "-", false, false, true},
      {eMsg_ResumeInterface, eRdn_SuspendResume, "-", "323", false, true, false},
      {eMsg_SetBatteryMode, eRdn_SetBatteryMode, "-", "-", false, true, false},
      {eMsg_SignalStrength, eRdn_SignalStrength, "-", "-", false, true, false},
      {eMsg_SuspendInterface, eRdn_SuspendResume, "-", "331", false, true, false},
      // Everything else passes unchanged, the pass-through codes included.
      {eMsg_StatusBlock, eMsg_StatusBlock, "-", "-", false, false, false},
      {eMsg_RFStatistics, eMsg_RFStatistics, "-", "-", false, false, false},
      {eMsg_Logon, eMsg_Logon, "-", "-", false, false, false},
      {eMsg_NetworkCapabilities, eMsg_NetworkCapabilities, "-", "-", false, false, false},
      {eRdn_Close, eRdn_Close, "-", "-", false, false, false},
  };
  for (const auto& r : rows) {
    // Tags any failure with the input code, so the failing row can be found in the table.
    SCOPED_TRACE("request " + std::to_string(r.in));
    const auto m = rdnmap::mapRequest(r.in);
    EXPECT_EQ(m.type, r.type);
    // Comparing through opt checks the set flag and the value together: an unset rc prints "-"
    // whatever number it holds.
    EXPECT_EQ(opt(m.setRc, m.rc), r.rc);
    EXPECT_EQ(opt(m.setValue1, m.value1), r.value1);
    EXPECT_EQ(m.closeRequested, r.closeRequested);
    EXPECT_EQ(m.mapped, r.mapped);
    EXPECT_EQ(m.unexpected, r.unexpected);
  }
}

// "pass 260", "pass 260 rc 9", "new 257 rc 0 +section", joined by "; ".
std::string describe(const EventMapping& m) {
  // Builds the text event by event, in the order the frame would deliver them. "pass" is the
  // driver's own message handed on and "new" is one the mapping creates.
  std::string s;
  for (int i = 0; i < m.count; ++i) {
    const CoreEvent& e = m.events[i];
    // Separates the events of one result, e.g. a resume reply with rc 34 gives "new 292 rc 34; new
    // 281 rc 0".
    if (!s.empty()) s += "; ";
    s += e.original ? "pass " : "new ";
    s += std::to_string(e.type);
    if (e.setRc) s += " rc " + std::to_string(e.rc);
    if (e.withSection) s += " +section";
  }
  // An empty result reads "delete": the message reaches the core not at all.
  return s.empty() ? "delete" : s;
}

// One step of mapEvent: the state before, the driver's message fields, the expected describe()
// text and the state mapEvent must return.
struct EventRow {
  FrameState before;
  // value1 matters only for some codes, e.g. eRdn_NotSupported of eRdn_Transmitter maps to 267
  // with value1 1 and to 266 with value1 0.
  std::int32_t type, subtype, rc, value1;
  const char* out;
  FrameState after;
};

// The fields are opened, closeReported and the last network status, in that order, as the trace
// below prints them. The status numbers are compared as stored.
constexpr FrameState kStart{false, false, 256};
constexpr FrameState kOpen{true, false, 309};
// Open, with the close already reported, so a further failure or close from the driver is deleted.
constexpr FrameState kOpenClosing{true, true, 309};
constexpr FrameState kStartClosing{false, true, 256};

// Every row starts from its own before state, so this table checks single steps only; state
// carried from one step to the next is checked in Sequences.
TEST(RdnMapEvent, Table) {
  const EventRow rows[] = {
      {kOpen, eRdn_BatteryStrength, 256, 0, 80, "pass 260", kOpen},
      // Suspend/resume replies become new messages; rc 34 also reports 281.
      {kOpen, eRdn_SuspendResume, eRdn_Resume, eOK, 0, "new 292 rc 0", kOpen},
      {kOpen, eRdn_SuspendResume, eRdn_Suspend, eErrFailed, 0, "new 298 rc 2", kOpen},
      {kOpen, eRdn_SuspendResume, eRdn_Resume, eErrInvalidDestination, 0, "new 292 rc 34; new 281 rc 0", kOpen},
      {kOpen, eRdn_SuspendResume, eRdn_Suspend, eErrInvalidDestination, 0, "new 298 rc 34; new 281 rc 0", kOpen},
      {kOpen, eRdn_HardwareEvent, 256, 0, 0, "pass 271", kOpen},
      {kOpen, eRdn_PacketStatus, eRdn_PacketTransmitted, 0, 0, "pass 286", kOpen},
      {kOpen, eRdn_PacketStatus, eRdn_PacketReceived, 0, 0, "pass 285", kOpen},
      {kStart, eRdn_NetworkCapabilities, 256, 0, 0, "pass 274", kStart},
      // Interface status before the network was reached.
      {kStart, eRdn_InterfaceStatus, eRdn_TransmitterOn, eErrFailed, 0, "new 257 rc 0 +section", kStart},
      {kStart, eRdn_InterfaceStatus, eRdn_TransmitterOff, 0, 0, "new 257 rc 0 +section", kStart},
      {kStart, eRdn_InterfaceStatus, eRdn_InterfaceFailed, eErrFailed, 0, "new 283 rc 10 +section", kStartClosing},
      {kStartClosing, eRdn_InterfaceStatus, eRdn_InterfaceFailed, 0, 0, "delete", kStartClosing},
      {kStart, eRdn_InterfaceStatus, eRdn_Initializing, 0, 0, "delete", kStart},
      // ... and after. A transmitter-off with rc 0 also reports 281.
      {kOpen, eRdn_InterfaceStatus, eRdn_TransmitterOn, eErrBadState, 0, "new 267 rc 14", kOpen},
      {kOpen, eRdn_InterfaceStatus, eRdn_InterfaceFailed, 0, 0, "new 265 rc 0", kOpenClosing},
      {kOpenClosing, eRdn_InterfaceStatus, eRdn_InterfaceFailed, 0, 0, "delete", kOpenClosing},
      {kOpen, eRdn_InterfaceStatus, eRdn_TransmitterOff, eOK, 0, "new 266 rc 0; new 281 rc 0", kOpen},
      {kOpen, eRdn_InterfaceStatus, eRdn_TransmitterOff, eErrFailed, 0, "new 266 rc 2", kOpen},
      {kOpen, eRdn_InterfaceStatus, eRdn_Initializing, 0, 0, "delete", kOpen},
      {kOpen, eRdn_NetworkMessage, 256, 0, 0, "pass 275", kOpen},
      // Network status: congestion only once, in-range opens the interface.
      {kStart, eRdn_NetworkStatus, eRdn_StatusCongested, 0, 0, "pass 278", {false, false, 306}},
      {{true, false, 306}, eRdn_NetworkStatus, eRdn_StatusCongested, 0, 0, "pass 318", {true, false, 306}},
      {{true, false, 306}, eRdn_NetworkStatus, eRdn_StatusInRange, 0, 0, "pass 279", kOpen},
      {kStart, eRdn_NetworkStatus, eRdn_StatusInRange, 0, 0, "new 279 rc 0; pass 283 rc 0 +section", kOpen},
      {kOpen, eRdn_NetworkStatus, eRdn_StatusOutOfRange, 0, 0, "pass 281", {true, false, 310}},
      {kOpen, eRdn_NetworkStatus, eRdn_StatusContact, 0, 0, "pass 281", {true, false, 308}},
      // Not supported: the core's own request code with rc 9.
      {kOpen, eRdn_NotSupported, eRdn_BatteryStrength, 0, 0, "pass 260 rc 9", kOpen},
      {kOpen, eRdn_NotSupported, eRdn_SuspendResume, 0, eRdn_Resume, "pass 292 rc 9", kOpen},
      {kOpen, eRdn_NotSupported, eRdn_SuspendResume, 0, eRdn_Suspend, "pass 298 rc 9", kOpen},
      {kOpen, eRdn_NotSupported, eRdn_NetworkCapabilities, 0, 0, "pass 274 rc 9", kOpen},
      {kOpen, eRdn_NotSupported, eRdn_BatteryMode, 0, 0, "pass 259 rc 9", kOpen},
      {kOpen, eRdn_NotSupported, eRdn_SignalStrength, 0, 0, "pass 297 rc 9", kOpen},
      {kOpen, eRdn_NotSupported, eRdn_Transmitter, 0, 1, "pass 267 rc 9", kOpen},
      {kOpen, eRdn_NotSupported, eRdn_Transmitter, 0, 0, "pass 266 rc 9", kOpen},
      {kOpen, eRdn_NotSupported, eRdn_SleepMode, 0, 1, "delete", kOpen},
      {kOpen, eRdn_NotSupported, eRdn_SetBatteryMode, 0, 0, "delete", kOpen},
      {kOpen, eRdn_BatteryMode, 256, 0, 0, "pass 259", kOpen},
      // The driver closes by itself: the core hears it at most once.
      {kOpen, eRdn_Close, 256, 0, 0, "pass 265", kOpenClosing},
      {kOpenClosing, eRdn_Close, 256, 0, 0, "delete", kOpenClosing},
      {kOpenClosing, eRdn_Closed, 256, 0, 0, "pass 264 +section", {false, true, 309}},
      {kOpen, eRdn_SignalStrength, 256, 0, 42, "pass 297", kOpen},
      {kOpen, eRdn_SleepMode, 256, 0, 1, "pass 268", kOpen},
      {kOpen, eRdn_SleepMode, 256, 0, 0, "pass 269", kOpen},
      {kStart, eRdn_OpenResult, 256, eErrInvalidConfiguration, 0, "pass 283 +section", kStart},
      // Anything else reaches the core as it came.
      {kOpen, eMsg_StatusBlock, 256, 0, 0, "pass 302", kOpen},
      {kOpen, eMsg_SignalQuality, 256, 0, 0, "pass 296", kOpen},
      {kOpen, eRdn_TransmitterOn, 256, 0, 0, "pass 313", kOpen},
  };
  for (const auto& r : rows) {
    // Prints the whole input, state included, since the same message maps differently by state:
    // InterfaceFailed gives 283 rc 10 from kStart but 265 rc 0 from kOpen.
    SCOPED_TRACE("event " + std::to_string(r.type) + "/" + std::to_string(r.subtype) + " rc " +
                 std::to_string(r.rc) + " value1 " + std::to_string(r.value1) + " opened " +
                 std::to_string(r.before.opened) + " closeReported " + std::to_string(r.before.closeReported) +
                 " last " + std::to_string(r.before.lastNetworkStatus));
    // mapEvent returns the events together with the next state; r.before itself is not changed, so
    // the after columns are checked on m.state.
    const auto m = rdnmap::mapEvent(r.before, r.type, r.subtype, r.rc, r.value1);
    EXPECT_EQ(describe(m), r.out);
    // Only a few rows change the state: an InterfaceFailed or Close sets closeReported, and a
    // network status changes the last status or opens the interface.
    EXPECT_EQ(m.state.opened, r.after.opened);
    EXPECT_EQ(m.state.closeReported, r.after.closeReported);
    EXPECT_EQ(m.state.lastNetworkStatus, r.after.lastNetworkStatus);
    // The frame hands the original over last, so it never touches it again.
    for (int i = 0; i + 1 < m.count; ++i) EXPECT_FALSE(m.events[i].original);
  }
}

// newStyle is true for codes the mapping does not know, even an arbitrary 1025. It is false for
// the driver's known codes, even when the result is a delete, as for Initializing.
TEST(RdnMapEvent, OnlyUnknownCodesAreNewStyle) {
  EXPECT_TRUE(rdnmap::mapEvent(kOpen, eMsg_StatusBlock, 256, 0, 0).newStyle);
  EXPECT_TRUE(rdnmap::mapEvent(kOpen, 1025, 256, 0, 0).newStyle);
  EXPECT_FALSE(rdnmap::mapEvent(kOpen, eRdn_Close, 256, 0, 0).newStyle);
  EXPECT_FALSE(rdnmap::mapEvent(kOpen, eRdn_InterfaceStatus, eRdn_Initializing, 0, 0).newStyle);
}

// Sequences whose later steps depend on the earlier ones, run through the
// state.
TEST(RdnMapEvent, Sequences) {
  // A step is a message from the driver, or (request set) one from the core.
  struct Step {
    // out is the expected describe() text; a request step leaves it empty, since no mapping result
    // is compared for it.
    std::int32_t type, subtype, rc;
    const char* out;
    bool request = false;
  };
  // A name for SCOPED_TRACE and the steps, which run in order through one state.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In "a start that fails", the first failure reports 283 rc 10 and marks the close reported, so
  // the repeat and the driver's Close are deleted.
  const Case cases[] = {
      {"two in-range reports",
       {{eRdn_NetworkStatus, eRdn_StatusInRange, 0, "new 279 rc 0; pass 283 rc 0 +section"},
        {eRdn_NetworkStatus, eRdn_StatusInRange, 0, "pass 279"}}},
      {"congested twice, then again after a change",
       {{eRdn_NetworkStatus, eRdn_StatusCongested, 0, "pass 278"},
        {eRdn_NetworkStatus, eRdn_StatusCongested, 0, "pass 318"},
        {eRdn_NetworkStatus, eRdn_StatusOutOfRange, 0, "pass 281"},
        {eRdn_NetworkStatus, eRdn_StatusCongested, 0, "pass 278"}}},
      {"a failure after the core asked to close",
       {{eRdn_NetworkStatus, eRdn_StatusInRange, 0, "new 279 rc 0; pass 283 rc 0 +section"},
        {eMsg_CloseInterface, 256, 0, "", true},
        {eRdn_InterfaceStatus, eRdn_InterfaceFailed, 0, "delete"},
        {eRdn_Close, 256, 0, "delete"},
        {eRdn_Closed, 256, 0, "pass 264 +section"},
        {eRdn_InterfaceStatus, eRdn_TransmitterOn, 0, "new 257 rc 0 +section"}}},
      {"a lost link after open, then the driver closes",
       {{eRdn_NetworkStatus, eRdn_StatusInRange, 0, "new 279 rc 0; pass 283 rc 0 +section"},
        {eRdn_InterfaceStatus, eRdn_InterfaceFailed, 0, "new 265 rc 0"},
        {eRdn_Close, 256, 0, "delete"},
        {eRdn_Closed, 256, 0, "pass 264 +section"}}},
      {"a start that fails reports 283 rc 10 once",
       {{eRdn_InterfaceStatus, eRdn_TransmitterOn, 0, "new 257 rc 0 +section"},
        {eRdn_InterfaceStatus, eRdn_InterfaceFailed, 2, "new 283 rc 10 +section"},
        {eRdn_InterfaceStatus, eRdn_InterfaceFailed, 2, "delete"},
        {eRdn_Close, 256, 0, "delete"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts closed at kStart and carries m.state into the next step. In "congested
    // twice", the first congestion gives 278 and the second 318; out-of-range changes the last
    // status, so the fourth gives 278 again.
    FrameState s = kStart;
    for (const auto& st : c.steps) {
      // A core request does not go through mapEvent. A close request sets closeReported here, so
      // in "a failure after the core asked to close" the driver's InterfaceFailed and Close are
      // deleted and only Closed reaches the core, as 264.
      if (st.request) {
        if (rdnmap::mapRequest(st.type).closeRequested) s.closeReported = true;
        continue;
      }
      // value1 is always 0 here; none of these steps reads it.
      const auto m = rdnmap::mapEvent(s, st.type, st.subtype, st.rc, 0);
      EXPECT_EQ(describe(m), st.out);
      // Taking the returned state is what makes the later steps depend on the earlier ones;
      // keeping s unchanged would turn each step back into a single-row check.
      s = m.state;
    }
  }
}

}  // namespace
