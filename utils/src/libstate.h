#pragma once
// The utility library's process-wide state: made on first use, torn down
// when the library unloads (or the process ends).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "plat/module.h"
#include "zan/libstate_reset.h"

namespace zan::detail {

struct LibraryState {
  // Serialises loading of the trace and the language resource library.
  std::recursive_mutex moduleLock;
  plat::HMODULE traceLibrary = nullptr;     // guarded by moduleLock
  plat::HMODULE resourceLibrary = nullptr;  // guarded by moduleLock
  std::string resourceCode;                 // guarded by moduleLock: its suffix
  bool toldTraceRefused = false;            // guarded by moduleLock
  // InitSockets has started sockets.
  std::mutex socketsLock;
  bool socketsStarted = false;  // guarded by socketsLock
  // Set once by SetMainWindow, read by timers and pop-ups on other threads.
  std::atomic<std::uint32_t> mainWindow{0};
  std::atomic<std::uint32_t> mainThreadId{0};

  LibraryState() = default;
  LibraryState(const LibraryState&) = delete;
  LibraryState& operator=(const LibraryState&) = delete;
  // Leaves the libraries loaded (see the definition).
  ~LibraryState();
};

LibraryState& libraryState();

// The id SetMainWindow records for the calling thread.
std::uint32_t callingThreadId();

// The install folder from the registry; false when it is not set.
bool readInstallPath(std::string& out);


}  // namespace zan::detail
