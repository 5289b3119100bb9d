#pragma once
// The client API of the core program. Calls never wait for the network:
// each only hands a request to the core and returns whether the core took
// it (eOK). What the request leads to comes later, as an ApiEvent record
// posted to the caller's window (WM_API_EVENT, lParam the record), so a
// window thread can use the API without blocking its messages. Records are
// ours until the caller gives them back with eFreeEventMemory.
//
// A call the core could not take answers eErrCoreNotStarted when no core
// runs, eErrTimeout when one runs but did not take it in time (it is busy),
// and eErrMemoryFailure when this process could not get the descriptors a
// session needs. A core that ends without announcing it reaches the
// registered window as a Shutdown event (295) with eErrCoreNotStarted.
//
// Texts are UTF-16. C linkage, because callers that load the library at run
// time find the functions by name.
#include <cstddef>
#include <cstdint>

#include "plat/window.h"
#include "zan/msgcodes.h"

inline constexpr std::uint32_t WM_API_EVENT = 0x2399;
inline constexpr std::uint32_t kZanApiVersion = 0x2CA;

// What the caller gets: fixed fields, then dataLength bytes of data in the
// same block (callers index past the header, so the layout is fixed).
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

// Events go to this window from now on. The version is checked so that a
// caller built against another layout of the records is turned away.
ZANAPI_EXPORT eRC eOpenApi(plat::HWND window, const std::uint32_t* version);
ZANAPI_EXPORT eRC eCloseApi();
ZANAPI_EXPORT eRC eGetConnectionInfo();
// When an interface is open already the caller gets its handle with
// eErrAlreadyConnected, so it can go on with it instead of failing.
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
// Answered at once, without registering: callers that only need to know
// whether a link is up should not have to receive events. *active is left
// alone when none is, so the caller presets it.
ZANAPI_EXPORT eRC eGetActiveInterface(std::uint32_t* active);
