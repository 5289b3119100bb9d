#pragma once
// The installer support library: what the outside setup and uninstall
// programs call by export name, and nothing else: zaninst.map keeps every
// other name of the library, the C++ library's among them, to itself.
#include <cstdint>

#define ZANINST_API extern "C" __attribute__((visibility("default")))

// The virtual network adapter device. The setup program tells failures
// apart by these numbers, so each step has its own: 100 and 200 when the
// system's driver-update support is missing or incomplete, 300 when the
// adapter already there could not be updated, 500 when a new one could not
// be made (none is then left half installed); any other value is the
// system error that stopped the search for the adapter. rebootRequired may
// be null for a caller that does not care.
ZANINST_API int NT2000InstallNdisDriver(int* rebootRequired);
// Removes every adapter device, going on past one that refuses, so that
// one stuck device does not keep the others; 0 when all went, else the
// first refusal's system error.
ZANINST_API int NT2000RemoveNdisDriver();

// The I/O-control driver's service. 1 on success, 0 on failure; removing
// a service that is not there has nothing to fail.
ZANINST_API int CreateIoctlDriver();
ZANINST_API int RemoveIoctlDriver();

// Which components a configuration file uses, so that the setup program
// keeps them on an upgrade (null: the installed configuration).
ZANINST_API std::uint32_t QueryZandorINIComponents(const char* configurationFile);
// Every connection's shortcuts; without an install path the links would
// point nowhere, so nothing is done and the result is 0.
ZANINST_API int CreateShortCuts();
ZANINST_API int DeleteShortCuts();
// The encryption type used to be one setting for the product; each
// connection that encrypts now carries its own. 0 when the file was
// migrated or had nothing to migrate (no file, no type set); 1 when it
// could not be (no install path, a file that cannot be opened or written,
// a full disk): the file then keeps what it had.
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

// The uninstall sequence. Each step is tried whatever the one before gave:
// an uninstall that stops half way leaves more behind, so the caller is
// always answered 0.
ZANINST_API int UninstInitialize(std::uint32_t window, void* instance, std::int32_t reserved);
ZANINST_API int UninstUnInitialize(std::uint32_t window, void* instance, std::int32_t reserved);
ZANINST_API int RemoveInstDriver();
