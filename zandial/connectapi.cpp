/*
 * Adapts the ConnectApi interface to the zanapi library's free functions. Each override passes its
 * arguments unchanged to the matching e-prefixed call and returns that call's eRC. ClientApi hands
 * out one function-local static adapter, which is built on its first call and shared by every
 * caller after that.
 */
#include "connectapi.h"

namespace zandial {
namespace {

class LibraryApi final : public ConnectApi {
 public:
  eRC OpenApi(plat::HWND window) override {
    // eOpenApi receives the address of this local copy of kZanApiVersion, and that local exists
    // only until OpenApi returns.
    const std::uint32_t version = kZanApiVersion;
    return eOpenApi(window, &version);
  }
  eRC CloseApi() override { return eCloseApi(); }
  eRC GetConnectionInfo() override { return eGetConnectionInfo(); }
  eRC OpenInterface(const char16_t* section, const char16_t* dialString, std::uint32_t* handle) override {
    return eOpenInterface(section, dialString, handle);
  }
  eRC GetNetworkCapabilities(std::uint32_t handle) override { return eGetNetworkCapabilities(handle); }
  eRC GetSignalStrength(std::uint32_t handle) override { return eGetSignalStrength(handle); }
  eRC SendRedialMessage(std::uint32_t handle) override { return eSendRedialMessage(handle); }
  eRC Logon(const char16_t* connection, const char16_t* accountId, const char16_t* password,
            const char16_t* orgUnit) override {
    return eLogon(connection, accountId, password, orgUnit);
  }
  eRC Logoff() override { return eLogoff(); }
  eRC Authenticate(const char16_t* first, const char16_t* second) override { return eAuthenticate(first, second); }
  eRC ChangePassword(const char16_t* current, const char16_t* next) override { return eChangePassword(current, next); }
  eRC Shutdown() override { return eShutdown(); }
  eRC FreeEventMemory(ApiEvent* event) override { return eFreeEventMemory(event); }
};

}  // namespace

ConnectApi& ClientApi() {
  // The language constructs this static once, even if several threads make the first call at the
  // same time.
  static LibraryApi api;
  return api;
}

}  // namespace zandial
