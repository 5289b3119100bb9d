/*
 * Checks msgName and rcName, the two lookups that turn message and result codes into text. ROW
 * pairs each enumerator with its fixed number and its own spelling in three tables: named messages
 * from 256, results from 0, and message codes that have enumerators but no text. The tests check
 * that each enumerator equals its number, that each named number maps to its spelling, that
 * numbers are distinct and that table sizes are pinned. Unnamed, out-of-range and extreme values
 * must all give "<unnamed N>" with N printed in full.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zan/msgnames.h"

namespace {

struct Row {
  std::int32_t value;    // the number the system fixes
  std::int32_t code;     // the enumerator
  const char* spelling;  // the enumerator as written in the source
};

// ROW stringizes the enumerator, so each name text is checked against the
// enumerator's own spelling and each enumerator against its fixed number.
#define ROW(v, e) Row{v, e, #e}

// Runs from 256 to 301 with no gap: 46 rows.
const Row kMsgRows[] = {
    ROW(256, eMsg_Unassigned),         ROW(257, eMsg_AdapterInitialized),
    ROW(258, eMsg_AdapterResetInProgress), ROW(259, eMsg_BatteryMode),
    ROW(260, eMsg_BatteryStrength),    ROW(261, eMsg_ChangePassword),
    ROW(262, eMsg_ConnectionInfo),     ROW(263, eMsg_CloseApi),
    ROW(264, eMsg_CloseInterface),     ROW(265, eMsg_CloseMe),
    ROW(266, eMsg_DisableTransmitter), ROW(267, eMsg_EnableTransmitter),
    ROW(268, eMsg_EnterSleepMode),     ROW(269, eMsg_ExitSleepMode),
    ROW(270, eMsg_GetStatistics),      ROW(271, eMsg_HardwareEvent),
    ROW(272, eMsg_Logon),              ROW(273, eMsg_Logoff),
    ROW(274, eMsg_NetworkCapabilities), ROW(275, eMsg_NetworkMessage),
    ROW(276, eMsg_NetworkSpecific),    ROW(277, eMsg_NetworkStatus),
    ROW(278, eMsg_NetworkCongested),   ROW(279, eMsg_NetworkInRange),
    ROW(280, eMsg_NetworkNoLongerCongested), ROW(281, eMsg_NetworkOutOfRange),
    ROW(282, eMsg_OpenApi),            ROW(283, eMsg_OpenInterface),
    ROW(284, eMsg_Packet),             ROW(285, eMsg_PacketReceived),
    ROW(286, eMsg_PacketTransmitted),  ROW(287, eMsg_PacketReceiveFailed),
    ROW(288, eMsg_PacketTransmitFailed), ROW(289, eMsg_RedialAttempt),
    ROW(290, eMsg_ResetInterface),     ROW(291, eMsg_ResetStatistics),
    ROW(292, eMsg_ResumeInterface),    ROW(293, eMsg_SetActiveInterface),
    ROW(294, eMsg_SetBatteryMode),     ROW(295, eMsg_Shutdown),
    ROW(296, eMsg_SignalQuality),      ROW(297, eMsg_SignalStrength),
    ROW(298, eMsg_SuspendInterface),   ROW(299, eMsg_NotifyTray),
    ROW(300, eMsg_RadiusAuthentication), ROW(301, eMsg_Adapters),
};

// Runs from 0 to 37 with no gap: 38 rows.
const Row kRCRows[] = {
    ROW(0, eOK),                         ROW(1, eOperationPending),
    ROW(2, eErrFailed),                  ROW(3, eErrMemoryFailure),
    ROW(4, eErrInvalidParameter),        ROW(5, eErrQueueAlreadyRegistered),
    ROW(6, eErrForcePasswordChange),     ROW(7, eErrCoreNotStarted),
    ROW(8, eErrNotInitialized),          ROW(9, eErrNotSupported),
    ROW(10, eErrModemInitFailed),        ROW(11, eErrCommPort),
    ROW(12, eErrTooManyInterfaces),      ROW(13, eErrInvalidConfiguration),
    ROW(14, eErrBadState),               ROW(15, eErrNdisNotConfigured),
    ROW(16, eErrNoActiveInterface),      ROW(17, eErrTimeout),
    ROW(18, eErrPassword),               ROW(19, eErrProtocol),
    ROW(20, eErrAuthorizationRequired),  ROW(21, eErrGatewayDown),
    ROW(22, eErrAccountDeleted),         ROW(23, eErrAccountUnknown),
    ROW(24, eErrAlreadyConnected),       ROW(25, eErrOperator),
    ROW(26, eErrVersion),                ROW(27, eErrAccountLocked),
    ROW(28, eErrAccountExpired),         ROW(29, eErrInvalidNewPassword),
    ROW(30, eErrInitUnknown),            ROW(31, eErrModemConnectFailed),
    ROW(32, eErrAddressNotAvailable),    ROW(33, eErrAddressInUse),
    ROW(34, eErrInvalidDestination),     ROW(35, eErrBufferTooSmall),
    ROW(36, eErrForceRadiusAuthentication), ROW(37, eErrRadiusAuthenticationChallenge),
};

// Codes with a number but no name text.
const Row kUnnamedMsgRows[] = {
    ROW(302, eMsg_StatusBlock),          ROW(303, eMsg_RFStatistics),
    ROW(305, eRdn_BatteryStrength),      ROW(306, eRdn_StatusCongested),
    ROW(307, eRdn_SuspendResume),        ROW(308, eRdn_StatusContact),
    ROW(309, eRdn_StatusInRange),        ROW(310, eRdn_StatusOutOfRange),
    ROW(312, eRdn_HardwareEvent),        ROW(313, eRdn_TransmitterOn),
    ROW(314, eRdn_PacketStatus),         ROW(315, eRdn_NetworkCapabilities),
    ROW(316, eRdn_InterfaceStatus),      ROW(317, eRdn_NetworkMessage),
    ROW(318, eRdn_NetworkStatus),        ROW(319, eRdn_InterfaceFailed),
    ROW(320, eRdn_NotSupported),         ROW(321, eRdn_BatteryMode),
    ROW(322, eRdn_Initializing),         ROW(323, eRdn_Resume),
    ROW(324, eRdn_PacketReceived),       ROW(325, eRdn_SetBatteryMode),
    ROW(326, eRdn_Close),                ROW(327, eRdn_Closed),
    ROW(328, eRdn_SignalStrength),       ROW(329, eRdn_SleepMode),
    ROW(330, eRdn_OpenResult),           ROW(331, eRdn_Suspend),
    ROW(332, eRdn_Transmitter),          ROW(333, eRdn_TransmitterOff),
    ROW(334, eRdn_PacketTransmitted),
};

#undef ROW

TEST(MsgNames, EveryMessageTypeHasItsOwnNameAtItsNumber) {
  std::set<std::int32_t> seen;
  for (const Row& r : kMsgRows) {
    SCOPED_TRACE(r.spelling);
    EXPECT_EQ(r.code, r.value);
    EXPECT_EQ(zan::msgName(r.code), r.spelling);
    // insert reports false for a number already seen, so a duplicated row fails here.
    EXPECT_TRUE(seen.insert(r.value).second);
  }
  // The rows cover the whole named range, so the table has no stray entry.
  EXPECT_EQ(seen.size(), std::size(zan::kMsgNames));
  // Pins the count, so adding or dropping a name must update the rows as well.
  EXPECT_EQ(std::size(zan::kMsgNames), 46u);
}

TEST(MsgNames, EveryResultHasItsOwnNameAtItsNumber) {
  std::set<std::int32_t> seen;
  for (const Row& r : kRCRows) {
    SCOPED_TRACE(r.spelling);
    EXPECT_EQ(r.code, r.value);
    EXPECT_EQ(zan::rcName(r.code), r.spelling);
    // A repeated result number fails here, as it does for messages.
    EXPECT_TRUE(seen.insert(r.value).second);
  }
  EXPECT_EQ(seen.size(), std::size(zan::kRCNames));
  // Pins the result table at 38 entries, 0 through 37.
  EXPECT_EQ(std::size(zan::kRCNames), 38u);
}

// These enumerators have numbers from 302 upward, but msgName must not know them. For example,
// 302, eMsg_StatusBlock, gives "<unnamed 302>".
TEST(MsgNames, PassThroughAndDriverLevelCodesKeepTheirNumbersAndHaveNoText) {
  for (const Row& r : kUnnamedMsgRows) {
    SCOPED_TRACE(r.spelling);
    EXPECT_EQ(r.code, r.value);
    EXPECT_EQ(zan::msgName(r.code), "<unnamed " + std::to_string(r.value) + ">");
  }
}

// Covers values just below and above the named message range, negatives and both int32 extremes.
// 256 passed to rcName and 38 passed to rcName are unnamed, so the two lookups never share
// entries. INT32_MIN must print in full rather than overflow.
TEST(MsgNames, ValuesOutsideTheTablesGetTheUnnamedText) {
  struct Case {
    std::int32_t value;
    bool isMsg;
    const char* expect;
  } cases[] = {
      {255, true, "<unnamed 255>"},
      {302, true, "<unnamed 302>"},
      {350, true, "<unnamed 350>"},
      {1025, true, "<unnamed 1025>"},
      {-1, true, "<unnamed -1>"},
      {INT32_MIN, true, "<unnamed -2147483648>"},
      {INT32_MAX, true, "<unnamed 2147483647>"},
      {-1, false, "<unnamed -1>"},
      {38, false, "<unnamed 38>"},
      {256, false, "<unnamed 256>"},
      {INT32_MIN, false, "<unnamed -2147483648>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.isMsg ? zan::msgName(c.value) : zan::rcName(c.value), c.expect);
  }
}

// Pins the first and last name of each range, where an off-by-one in the lookup would show.
TEST(MsgNames, EndsOfTheNamedRanges) {
  EXPECT_EQ(zan::msgName(256), "eMsg_Unassigned");
  EXPECT_EQ(zan::msgName(301), "eMsg_Adapters");
  EXPECT_EQ(zan::rcName(0), "eOK");
  EXPECT_EQ(zan::rcName(37), "eErrRadiusAuthenticationChallenge");
}

}  // namespace
