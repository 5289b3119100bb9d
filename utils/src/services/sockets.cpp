// Socket start-up and the cipher libraries present.
#include <unistd.h>

#include <atomic>
#include <string>

#include "../libservices.h"
#include "../libstate.h"
#include "plat/module.h"
#include "plat/winsock.h"
#include "zan/install.h"
#include "zan/iphlp.h"
#include "zan/libservices.h"

namespace zan::detail {

namespace {
// Sockets bind the IP helper layer first; tests put their own hook here.
std::atomic<SocketsStartHook> g_hook{&zanIpHlpInit};
}

void setSocketsStartHook(SocketsStartHook hook) { g_hook.store(hook); }
SocketsStartHook socketsStartHook() { return g_hook.load(); }

}  // namespace zan::detail

// Starts sockets once under socketsLock; the hook runs before every attempt, and a failed attempt
// leaves socketsStarted false so the next call tries again.
bool InitSockets() {
  auto& st = zan::detail::libraryState();
  std::lock_guard lock(st.socketsLock);
  if (st.socketsStarted) return true;
  if (auto hook = zan::detail::socketsStartHook()) hook();
  plat::WSADATA data;
  if (plat::WSAStartup(plat::makeWord(1, 1), &data) != 0) return false;
  // A start that agreed on any version but 1.1 is undone and reported as failure.
  if (data.wVersion != plat::makeWord(1, 1)) {
    plat::WSACleanup();
    return false;
  }
  st.socketsStarted = true;
  return true;
}

unsigned short getMaxEncryptionInstalled() {
  std::string install;
  if (!zan::detail::readInstallPath(install)) return 0;
  static const char* const kLibraries[] = {"zanrc5.dll", "zandes.dll", "zan3des.dll", "zanaes.dll"};
  unsigned short best = 0;
  // The result is one plus the index of the last listed library whose file exists, or 0; e.g. only
  // zandes.dll and zanaes.dll present gives 4.
  for (unsigned short i = 0; i < 4; ++i) {
    const std::string file = plat::moduleFileName(install + "\\" + kLibraries[i]);
    if (::access(file.c_str(), F_OK) == 0) best = static_cast<unsigned short>(i + 1);
  }
  return best;
}
