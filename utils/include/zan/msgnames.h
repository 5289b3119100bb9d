#pragma once
// Name texts of the message types and results, for traces such as
// "Message to core: %s, rc=%s". Header-only: each program that traces names
// compiles the tables in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zan/msgcodes.h"

namespace zan {

inline constexpr std::int32_t kMsgNameFirst = eMsg_Unassigned;
inline constexpr std::int32_t kMsgNameLast = eMsg_Adapters;
inline constexpr std::int32_t kRCNameLast = eErrRadiusAuthenticationChallenge;

// Indexed by value minus 256.
inline constexpr const char* kMsgNames[kMsgNameLast - kMsgNameFirst + 1] = {
    "eMsg_Unassigned",
    "eMsg_AdapterInitialized",
    "eMsg_AdapterResetInProgress",
    "eMsg_BatteryMode",
    "eMsg_BatteryStrength",
    "eMsg_ChangePassword",
    "eMsg_ConnectionInfo",
    "eMsg_CloseApi",
    "eMsg_CloseInterface",
    "eMsg_CloseMe",
    "eMsg_DisableTransmitter",
    "eMsg_EnableTransmitter",
    "eMsg_EnterSleepMode",
    "eMsg_ExitSleepMode",
    "eMsg_GetStatistics",
    "eMsg_HardwareEvent",
    "eMsg_Logon",
    "eMsg_Logoff",
    "eMsg_NetworkCapabilities",
    "eMsg_NetworkMessage",
    "eMsg_NetworkSpecific",
    "eMsg_NetworkStatus",
    "eMsg_NetworkCongested",
    "eMsg_NetworkInRange",
    "eMsg_NetworkNoLongerCongested",
    "eMsg_NetworkOutOfRange",
    "eMsg_OpenApi",
    "eMsg_OpenInterface",
    "eMsg_Packet",
    "eMsg_PacketReceived",
    "eMsg_PacketTransmitted",
    "eMsg_PacketReceiveFailed",
    "eMsg_PacketTransmitFailed",
    "eMsg_RedialAttempt",
    "eMsg_ResetInterface",
    "eMsg_ResetStatistics",
    "eMsg_ResumeInterface",
    "eMsg_SetActiveInterface",
    "eMsg_SetBatteryMode",
    "eMsg_Shutdown",
    "eMsg_SignalQuality",
    "eMsg_SignalStrength",
    "eMsg_SuspendInterface",
    "eMsg_NotifyTray",
    "eMsg_RadiusAuthentication",
    "eMsg_Adapters",
};

// Indexed by value.
inline constexpr const char* kRCNames[kRCNameLast + 1] = {
    "eOK",
    "eOperationPending",
    "eErrFailed",
    "eErrMemoryFailure",
    "eErrInvalidParameter",
    "eErrQueueAlreadyRegistered",
    "eErrForcePasswordChange",
    "eErrCoreNotStarted",
    "eErrNotInitialized",
    "eErrNotSupported",
    "eErrModemInitFailed",
    "eErrCommPort",
    "eErrTooManyInterfaces",
    "eErrInvalidConfiguration",
    "eErrBadState",
    "eErrNdisNotConfigured",
    "eErrNoActiveInterface",
    "eErrTimeout",
    "eErrPassword",
    "eErrProtocol",
    "eErrAuthorizationRequired",
    "eErrGatewayDown",
    "eErrAccountDeleted",
    "eErrAccountUnknown",
    "eErrAlreadyConnected",
    "eErrOperator",
    "eErrVersion",
    "eErrAccountLocked",
    "eErrAccountExpired",
    "eErrInvalidNewPassword",
    "eErrInitUnknown",
    "eErrModemConnectFailed",
    "eErrAddressNotAvailable",
    "eErrAddressInUse",
    "eErrInvalidDestination",
    "eErrBufferTooSmall",
    "eErrForceRadiusAuthentication",
    "eErrRadiusAuthenticationChallenge",
};

// Values outside the tables (pass-through and driver-level codes, the
// drivers' own item types, garbage) get "<unnamed N>" rather than an index
// out of range. Returned by value so that two lookups in one trace call
// cannot overwrite each other.
inline std::string unnamedCode(std::int32_t value) {
  return "<unnamed " + std::to_string(value) + ">";
}

inline std::string msgName(std::int32_t value) {
  if (value < kMsgNameFirst || value > kMsgNameLast) return unnamedCode(value);
  return kMsgNames[value - kMsgNameFirst];
}

inline std::string rcName(std::int32_t value) {
  if (value < 0 || value > kRCNameLast) return unnamedCode(value);
  return kRCNames[value];
}

}  // namespace zan
