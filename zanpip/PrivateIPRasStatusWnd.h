#pragma once
// A hidden window that hands dial-up notifications to a driver: the
// registered message "RasDialEvent" (wParam the state reached, lParam the
// error) becomes the driver's RasDialCallBack. It serves a notifier that
// reports to a window; the driver's own dials use the function notifier and
// never make one.
//
// Threads: made, served and destroyed on one thread, which pumps its
// messages. The driver must outlive the window.
#include <cstdint>
#include <memory>

#include "plat/window.h"
#include "zan/export.h"

class CPrivateIPDriver;
class CTrace;

class ZAN_EXPORT CPrivateIPRasStatusWnd {
 public:
  static constexpr const char* kClassName = "PrivateIPRasStatusWndClass";
  static constexpr const char* kWindowName = "PrivateIPRasStatusWnd";

  // Makes the window on the calling thread; GetSafeHwnd() is 0 when it
  // could not be made.
  explicit CPrivateIPRasStatusWnd(CPrivateIPDriver* driver);
  ~CPrivateIPRasStatusWnd();
  CPrivateIPRasStatusWnd(const CPrivateIPRasStatusWnd&) = delete;
  CPrivateIPRasStatusWnd& operator=(const CPrivateIPRasStatusWnd&) = delete;

  plat::HWND GetSafeHwnd() const { return m_hWnd; }

  // "RasDialEvent" goes to the window's driver (0); WM_NCCREATE is answered
  // 1; everything else 0.
  static plat::LRESULT WndProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);

 private:
  CPrivateIPDriver* m_driver;
  std::unique_ptr<CTrace> m_trace;
  plat::HWND m_hWnd = 0;
};
