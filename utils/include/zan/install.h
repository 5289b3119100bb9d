#pragma once
// What every program of the product needs to find its way: the install
// folder, the platform it runs on, the host's main window, and a safe way
// to start a sibling program.
#include <cstdint>
#include <string>
#include <vector>

#include "plat/process.h"
#include "zan/export.h"

// The product's registry key under HKLM.
#define ZAN_PRODUCT_KEY "SOFTWARE\\Vrk\\Telvane"

enum ZAN_PLATFORM {
  ZAN_PLATFORM_WIN95 = 0,
  ZAN_PLATFORM_WIN98 = 1,
  ZAN_PLATFORM_WINME = 2,
  ZAN_PLATFORM_WINNT = 3,  // NT before 5.0
  ZAN_PLATFORM_WIN2000 = 4,
  ZAN_PLATFORM_WINXP = 5,
  ZAN_PLATFORM_OTHER = 13,
};

// The registry value "InstallPath" into buffer (size in bytes, terminator
// included); false when the key or the value is missing, empty, or does not
// fit.
ZAN_EXPORT bool GetInstallPath(char* buffer, std::uint32_t size);

// Records the host program's main window and the calling thread as its
// thread; called once on that thread before any threaded timer is made.
ZAN_EXPORT void SetMainWindow(std::uint32_t window);

// The running platform. When description is not null it receives a new
// 256-byte text describing the platform; the caller frees it with delete[].
ZAN_EXPORT ZAN_PLATFORM ZanGetPlatform(char** description);

// Starts a program of the product from its argument vector: argv[0] is the
// program (its Windows form "folder\\x.exe" is understood), the rest are
// its arguments, passed as they are; no shell is involved. The program runs
// detached, in the caller's folder and environment. Returns 0 and the
// process in *process (null: let it run unwatched), or the Win32 error
// (ERROR_FILE_NOT_FOUND for a missing program).
ZAN_EXPORT std::uint32_t RunProgram(const std::vector<std::string>& argv, plat::Process* process);

// A command line written in the source, split by the Windows rules. Only a
// constant can make one, so text from outside never becomes arguments by
// splitting.
class FixedCommandLine {
 public:
  consteval FixedCommandLine(const char* text) : text_(text) {}  // NOLINT: implicit by design
  const char* text() const { return text_; }

 private:
  const char* text_;
};
ZAN_EXPORT std::uint32_t RunProgram(FixedCommandLine commandLine, plat::Process* process);
