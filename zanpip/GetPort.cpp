/*
 * Loads a WTLS port library from the install folder on demand and hands out its ports, or plain
 * UDP ports made here. One process-wide WtlsPortLib holds the module handle, four entry points and
 * a count of live WTLS ports under a recursive lock, so public methods can call the *Locked
 * helpers while holding it. createPort loads the library when needed and counts each port it gets;
 * deletePort hands a port back and lowers the count. unload without force keeps the library while
 * any WTLS port lives, which is how isWtlsPortAvailable can load, ask and unload without harming
 * ports in use.
 */
#include "GetPort.h"

#include <cstring>
#include <new>
#include <string>

#include "plat/version.h"
#include "zan/install.h"
#include "zan/trace.h"
#include "zanport/port.h"

// Strips every trailing slash or backslash off the install folder before appending the name, so
// "C:\Zan\" and "C:\Zan" both give "C:\Zan\zanwtlsport.dll".
void getWtlsLibPath(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return;
  // Cleared first so every early return leaves an empty text, which loadLocked reads as no library
  // to load.
  buffer[0] = '\0';
  static constexpr char kName[] = "\\zanwtlsport.dll";
  char install[1024] = {};
  if (!GetInstallPath(install, sizeof install)) return;
  std::string path = install;
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  path += kName;
  // The text and its terminator must fit; a path that does not fit is dropped whole rather than
  // cut.
  if (path.size() + 1 > size) return;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
}

WtlsPortLib& WtlsPortLib::instance() {
  // A function-local static: no WTLS library is loaded before a port is
  // asked for, and the library goes when the driver library does.
  static WtlsPortLib lib;
  return lib;
}

WtlsPortLib::WtlsPortLib() : m_platformId(plat::osVersion().platformId) {}

// Forced, so the library goes even while WTLS ports are still counted.
WtlsPortLib::~WtlsPortLib() { unloadLocked(true); }

bool WtlsPortLib::load() {
  std::lock_guard g(m_lock);
  return loadLocked();
}

// Traced through a client made at the time, not one kept by this
// process-long object: the trace library it bound may be gone by then.
bool WtlsPortLib::loadLocked() {
  // Loading twice is a no-op, so createPort can call this for every port it makes.
  if (m_module != nullptr) return true;
  char path[1024];
  getWtlsLibPath(path, sizeof path);
  if (path[0] == '\0') {
    CTrace("WtlsPortLibLoad").TraceInfo(ZAN_LOCATION, "failed to load the wtls lib =%s", "");
    return false;
  }
  m_module = plat::loadLibrary(path);
  if (m_module == nullptr) {
    CTrace("WtlsPortLibLoad").TraceInfo(ZAN_LOCATION, "failed to load the wtls lib =%s", path);
    return false;
  }
  m_getWtlsPort = reinterpret_cast<GetWtlsPortFn>(plat::getProcAddress(m_module, "getWtlsPort"));
  m_deleteWtlsPort = reinterpret_cast<DeleteWtlsPortFn>(plat::getProcAddress(m_module, "deleteWtlsPort"));
  m_isDummyLib = reinterpret_cast<IsDummyLibFn>(plat::getProcAddress(m_module, "isDummyLib"));
  m_setSection = reinterpret_cast<SetWtlsPortSectionFn>(plat::getProcAddress(m_module, "setWtlsPortSection"));
  // setWtlsPortSection is not required: without it the library stays loaded and setSection does
  // nothing; any of the other three missing unloads it.
  if (m_getWtlsPort == nullptr || m_deleteWtlsPort == nullptr || m_isDummyLib == nullptr) {
    CTrace("WtlsPortLibLoad").TraceInfo(ZAN_LOCATION, "failed to locate entry points in wtls lib %s", path);
    // Forced unload clears the module and all four pointers, so the return below gives false.
    unloadLocked(true);
  }
  return m_module != nullptr;
}

void WtlsPortLib::unload(bool force) {
  std::lock_guard g(m_lock);
  unloadLocked(force);
}

void WtlsPortLib::unloadLocked(bool force) {
  if (m_module == nullptr) return;
  // Without force the library stays while ports live, since those ports can only be freed through
  // its deleteWtlsPort.
  if (m_livePorts > 0 && !force) return;
  m_getWtlsPort = nullptr;
  m_deleteWtlsPort = nullptr;
  m_isDummyLib = nullptr;
  m_setSection = nullptr;
  plat::freeLibrary(m_module);
  m_module = nullptr;
}

bool WtlsPortLib::isLoaded() const {
  std::lock_guard g(m_lock);
  return m_module != nullptr;
}

bool WtlsPortLib::isDummy() const {
  std::lock_guard g(m_lock);
  return m_isDummyLib != nullptr && m_isDummyLib() != 0;
}

CPort* WtlsPortLib::createPort(unsigned short remotePort, std::uint32_t remoteAddress) {
  std::lock_guard g(m_lock);
  // A null port from the library is not counted, so the count matches ports the caller must give
  // back.
  if (!loadLocked()) return nullptr;
  CPort* port = m_getWtlsPort(remotePort, remoteAddress);
  if (port != nullptr) ++m_livePorts;
  return port;
}

void WtlsPortLib::deletePort(CPort* port) {
  std::lock_guard g(m_lock);
  if (port == nullptr || m_module == nullptr) return;
  m_deleteWtlsPort(port);
  // Guarded so the count never drops below zero.
  if (m_livePorts > 0) --m_livePorts;
}

void WtlsPortLib::setSection(CPort* port, const char16_t* section) {
  std::lock_guard g(m_lock);
  if (port != nullptr && m_setSection != nullptr) m_setSection(port, section);
}

int WtlsPortLib::livePorts() const {
  std::lock_guard g(m_lock);
  return m_livePorts;
}

bool isWtlsPortAvailable() {
  WtlsPortLib& lib = WtlsPortLib::instance();
  if (!lib.load()) return false;
  const bool dummy = lib.isDummy();
  // Not forced: if WTLS ports already live the library stays loaded for them.
  lib.unload(false);
  return !dummy;
}

CPort* createWtlsPort(unsigned short remotePort, std::uint32_t remoteAddress) {
  return WtlsPortLib::instance().createPort(remotePort, remoteAddress);
}

CPort* createUdpPort(unsigned short remotePort, std::uint32_t remoteAddress) {
  // nothrow new gives null when allocation fails, the same failure value createWtlsPort returns.
  return new (std::nothrow) CUdpPort(remotePort, remoteAddress, 0, 0, CPort::PORT_UDP, "UdpPort");
}

void deletePort(CPort* port) {
  if (port == nullptr) return;
  // WTLS ports are never deleted here; only the library's own function frees them.
  if (port->portType() == CPort::PORT_WTLS) {
    WtlsPortLib& lib = WtlsPortLib::instance();
    // A WTLS port whose library is gone cannot be freed by anyone else; it is
    // left rather than freed with the wrong code.
    if (lib.isLoaded()) lib.deletePort(port);
    return;
  }
  delete port;
}
