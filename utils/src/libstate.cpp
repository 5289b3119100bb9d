#include "libstate.h"

#include <string>

#include "plat/registry.h"
#include "plat/thread.h"
#include "plat/winconst.h"
#include "plat/winsock.h"
#include "zan/install.h"

namespace zan::detail {

// The libraries stay loaded to the end of the process: the trace library
// depends on this one, so freeing it from here, while this library is being
// finalised, could unload the code that is running.
LibraryState::~LibraryState() = default;

LibraryState& libraryState() {
  static LibraryState state;
  return state;
}

std::uint32_t callingThreadId() {
  return plat::currentThreadId();
}

void resetLibraryStateForTest() {
  LibraryState& st = libraryState();
  std::lock_guard lock(st.moduleLock);
  if (st.resourceLibrary) plat::freeLibrary(st.resourceLibrary);
  if (st.traceLibrary) plat::freeLibrary(st.traceLibrary);
  st.resourceLibrary = nullptr;
  st.resourceCode.clear();
  st.traceLibrary = nullptr;
  st.toldTraceRefused = false;
  st.mainWindow = 0;
  st.mainThreadId = 0;
  std::lock_guard sockets(st.socketsLock);
  if (st.socketsStarted) plat::WSACleanup();
  st.socketsStarted = false;
}

}  // namespace zan::detail
