#pragma once
// The installer support library: what the outside setup and uninstall
// programs call by export name, and nothing else: zaninst.map keeps every
// other name of the library, the C++ library's among them, to itself.
#include <cstdint>

#define ZANINST_API extern "C" __attribute__((visibility("default")))

// The virtual network adapter device. Install: 0 success; 100 "newdev.dll"
// cannot be loaded; 200 it lacks its driver update function; 300 updating
// the present device failed; 500 creating a new device failed; else the
// system error that ended the device search. rebootRequired may be null.
ZANINST_API int NT2000InstallNdisDriver(int* rebootRequired);
// Removes every adapter device; 0 when all went, else the first failed
// removal's system error.
ZANINST_API int NT2000RemoveNdisDriver();

// The I/O-control kernel driver service "zanioctl": 1 on success, 0 on
// failure (a service absent at removal is success).
ZANINST_API int CreateIoctlDriver();
ZANINST_API int RemoveIoctlDriver();

// Which components a configuration file uses (null: the install folder's).
ZANINST_API std::uint32_t QueryZandorINIComponents(const char* configurationFile);
// Every connection's shortcuts: 1, or 0 without an install path.
ZANINST_API int CreateShortCuts();
ZANINST_API int DeleteShortCuts();
// Moves the product's encryption type into the connections that encrypt.
ZANINST_API int MigrateINIL_Encrypt();
// Kept for the setup programs that still call it: shows nothing, returns 1.
ZANINST_API int ShowNetworkConfigPanel();

// The utility library's GetInstallPath (zan/install.h) and ZanShortCut
// (zan/libservices.h), built into this library, under the C names the setup
// programs look up. GetInstallPath gives 1 when the install folder was
// read, else 0; ZanShortCut takes a ZANSHORTCUT_TYPE and a
// ZANSHORTCUT_COMMAND.
ZANINST_API int GetInstallPath(char* buffer, unsigned long size);
ZANINST_API void ZanShortCut(const char* connection, int type, int command);

// The uninstall sequence; the arguments are not used, the result is 0.
ZANINST_API int UninstInitialize(std::uint32_t window, void* instance, std::int32_t reserved);
ZANINST_API int UninstUnInitialize(std::uint32_t window, void* instance, std::int32_t reserved);
ZANINST_API int RemoveInstDriver();
