#pragma once
// The client API: how the dialer, the connection manager and the WTLS port
// reach the core program. Every call returns at once with an eRC (eOK: the
// request was accepted); the answers arrive as ApiEvent records posted to the
// window given to eOpenApi as message WM_API_EVENT, lParam the record. The
// receiver releases each record with eFreeEventMemory once handled.
//
// Wide texts are UTF-16. The functions have C linkage: programs that bind
// the library at run time look them up by these names.
#include <cstddef>
#include <cstdint>

#include "plat/window.h"
#include "zan/msgcodes.h"

inline constexpr std::uint32_t WM_API_EVENT = 0x2399;
inline constexpr std::uint32_t kZanApiVersion = 0x2CA;

// One answer or report of the core. The data follow the fixed fields; the
// record is dataLength bytes longer than its header.
struct ApiEvent {
  std::int32_t code;        // eMsg
  std::int32_t reserved;
  std::int32_t result;      // eRC
  std::int32_t value1;
  std::int32_t value2;
  std::uint32_t dataLength;
  std::uint8_t data[1];     // dataLength bytes
};
static_assert(offsetof(ApiEvent, code) == 0);
static_assert(offsetof(ApiEvent, result) == 8);
static_assert(offsetof(ApiEvent, value1) == 12);
static_assert(offsetof(ApiEvent, value2) == 16);
static_assert(offsetof(ApiEvent, dataLength) == 20);
static_assert(offsetof(ApiEvent, data) == 24);

#define ZANAPI_EXPORT extern "C" __attribute__((visibility("default")))

// Registers the window with the core (version must point at kZanApiVersion).
ZANAPI_EXPORT eRC eOpenApi(plat::HWND window, const std::uint32_t* version);
ZANAPI_EXPORT eRC eCloseApi();
ZANAPI_EXPORT eRC eGetConnectionInfo();
// eErrAlreadyConnected with *handle set when the interface is open already.
ZANAPI_EXPORT eRC eOpenInterface(const char16_t* section, const char16_t* dialString, std::uint32_t* handle);
ZANAPI_EXPORT eRC eGetNetworkCapabilities(std::uint32_t handle);
ZANAPI_EXPORT eRC eGetSignalStrength(std::uint32_t handle);
ZANAPI_EXPORT eRC eSendRedialMessage(std::uint32_t handle);
ZANAPI_EXPORT eRC eLogon(const char16_t* connection, const char16_t* accountId, const char16_t* password,
                         const char16_t* organisationUnit);
ZANAPI_EXPORT eRC eLogoff();
ZANAPI_EXPORT eRC eAuthenticate(const char16_t* first, const char16_t* second);
ZANAPI_EXPORT eRC eChangePassword(const char16_t* currentPassword, const char16_t* newPassword);
ZANAPI_EXPORT eRC eShutdown();
ZANAPI_EXPORT eRC eFreeEventMemory(ApiEvent* event);
// *active (preset to 0 by the caller) becomes non-zero when an interface is
// open. Needs no eOpenApi.
ZANAPI_EXPORT eRC eGetActiveInterface(std::uint32_t* active);
