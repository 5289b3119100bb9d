#pragma once
// The transport port of the private-IP driver: a plain UDP port of the port
// library, or a WTLS port from the WTLS port library, which is loaded from
// the install folder on first use and unloaded again when no WTLS port is
// left.
//
// Threads: every function may be called from any thread; the library's
// state is under one process-wide lock.
#include <cstdint>
#include <memory>
#include <mutex>

#include "plat/module.h"
#include "zan/export.h"

class CPort;
class CTrace;

// The library's path: the install folder and "\zanwtlsport.dll" when it
// fits in size bytes; an empty text when there is no library to load.
void getWtlsLibPath(char* buffer, std::size_t size);

class WtlsPortLib {
 public:
  using GetWtlsPortFn = CPort* (*)(unsigned short remotePort, std::uint32_t remoteAddress);
  using DeleteWtlsPortFn = void (*)(CPort* port);
  using IsDummyLibFn = int (*)();
  using SetWtlsPortSectionFn = void (*)(CPort* port, const char16_t* section);

  // The one instance of the process.
  static WtlsPortLib& instance();

  // Loads the library and binds its entry points; a missing one unloads it
  // again. True when loaded.
  bool load();
  // Unloads unless WTLS ports live (force: in any case).
  void unload(bool force);
  bool isLoaded() const;
  bool isDummy() const;
  CPort* createPort(unsigned short remotePort, std::uint32_t remoteAddress);
  void deletePort(CPort* port);
  // Hands the port the driver's section, so it reads its settings there.
  void setSection(CPort* port, const char16_t* section);
  // WTLS ports alive now.
  int livePorts() const;

  WtlsPortLib(const WtlsPortLib&) = delete;
  WtlsPortLib& operator=(const WtlsPortLib&) = delete;
  ~WtlsPortLib();

 private:
  WtlsPortLib();
  bool loadLocked();
  void unloadLocked(bool force);

  mutable std::recursive_mutex m_lock;
  plat::HMODULE m_module = nullptr;
  GetWtlsPortFn m_getWtlsPort = nullptr;
  DeleteWtlsPortFn m_deleteWtlsPort = nullptr;
  IsDummyLibFn m_isDummyLib = nullptr;
  SetWtlsPortSectionFn m_setSection = nullptr;
  std::uint32_t m_platformId = 0;
  int m_livePorts = 0;
};

// Loads the library when needed; true when it is there and no dummy. The
// library stays loaded only while WTLS ports live.
bool isWtlsPortAvailable();
CPort* createWtlsPort(unsigned short remotePort, std::uint32_t remoteAddress);
CPort* createUdpPort(unsigned short remotePort, std::uint32_t remoteAddress);
// Null is ignored; a WTLS port goes back to its library.
void deletePort(CPort* port);
