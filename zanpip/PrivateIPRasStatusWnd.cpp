// The dial-up status window: registered dial-up notifications to a driver.
#include "PrivateIPRasStatusWnd.h"

#include <map>
#include <mutex>

#include "plat/message.h"
#include "plat/winconst.h"
#include "privateipdriver.h"
#include "zan/trace.h"

namespace {

// The live windows and their drivers: the procedure is static and finds its
// driver by the window.
std::mutex g_windowsLock;
std::map<plat::HWND, CPrivateIPDriver*>& windows() {
  static auto* map = new std::map<plat::HWND, CPrivateIPDriver*>();
  return *map;
}

std::uint32_t rasDialEvent() {
  static const std::uint32_t id = plat::registerWindowMessage("RasDialEvent");
  return id;
}

}  // namespace

CPrivateIPRasStatusWnd::CPrivateIPRasStatusWnd(CPrivateIPDriver* driver)
    : m_driver(driver), m_trace(std::make_unique<CTrace>("STATUSWND")) {
  // Registered before the window exists, so no message to it finds nothing.
  rasDialEvent();
  std::lock_guard g(g_windowsLock);
  m_hWnd = plat::createWindow(&CPrivateIPRasStatusWnd::WndProc, kClassName, kWindowName);
  if (m_hWnd == 0) {
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", 0, "CreateWindowEx()");
    return;
  }
  windows()[m_hWnd] = driver;
}

CPrivateIPRasStatusWnd::~CPrivateIPRasStatusWnd() {
  if (m_hWnd == 0) return;
  {
    std::lock_guard g(g_windowsLock);
    windows().erase(m_hWnd);
  }
  plat::destroyWindow(m_hWnd);
}

plat::LRESULT CPrivateIPRasStatusWnd::WndProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wParam,
                                              plat::LPARAM lParam) {
  if (message == plat::WM_NCCREATE) return 1;
  if (message != rasDialEvent()) return 0;
  CPrivateIPDriver* driver = nullptr;
  {
    std::lock_guard g(g_windowsLock);
    auto it = windows().find(hwnd);
    if (it != windows().end()) driver = it->second;
  }
  // Served on the window's thread, which alone destroys it: the driver
  // found here is still the window's.
  if (driver != nullptr) {
    driver->RasDialCallBack(static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam));
  }
  return 0;
}
