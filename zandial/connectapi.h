#pragma once
// The client API calls a connection attempt makes, behind an interface so
// that the attempt's tests play the core's part; the program uses the
// zanapi library.
#include <cstdint>

#include "zanapi.h"

namespace zandial {

class ConnectApi {
 public:
  virtual ~ConnectApi() = default;
  virtual eRC OpenApi(plat::HWND window) = 0;
  virtual eRC CloseApi() = 0;
  virtual eRC GetConnectionInfo() = 0;
  virtual eRC OpenInterface(const char16_t* section, const char16_t* dialString, std::uint32_t* handle) = 0;
  virtual eRC GetNetworkCapabilities(std::uint32_t handle) = 0;
  virtual eRC GetSignalStrength(std::uint32_t handle) = 0;
  virtual eRC SendRedialMessage(std::uint32_t handle) = 0;
  virtual eRC Logon(const char16_t* connection, const char16_t* accountId, const char16_t* password,
                    const char16_t* orgUnit) = 0;
  virtual eRC Logoff() = 0;
  virtual eRC Authenticate(const char16_t* first, const char16_t* second) = 0;
  virtual eRC ChangePassword(const char16_t* current, const char16_t* next) = 0;
  virtual eRC Shutdown() = 0;
  virtual eRC FreeEventMemory(ApiEvent* event) = 0;
};

// The zanapi library's functions.
ConnectApi& ClientApi();

}  // namespace zandial
