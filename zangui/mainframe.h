#pragma once
// The connection manager's main window: the connection list as its view,
// the menus routed to it, and the core followed: every 3 s the frame looks
// for the core's windows, opens the client API when the interactive core
// runs, and turns the API's events into the list's icons.
//
// Threads: the GUI thread only.
#include <cstdint>

#include "zanapi.h"
#include "zansfc/frame.h"

class CZanguiView;

namespace zangui {
inline constexpr std::uintptr_t kPollTimer = 1;
inline constexpr std::uint32_t kPollIntervalMs = 3000;
// The logon results that mean the connection is logged on: done, or it was
// already.
inline constexpr std::int32_t kLogonDone = eOK;
inline constexpr std::int32_t kLogonAlready = eErrBadState;
}  // namespace zangui

class CguiMain : public CFrameWnd {
 public:
  CguiMain();
  ~CguiMain() override;

  int PreCreateWindow(CREATESTRUCT& cs) override;
  int OnCreate() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

  // The view became the active one: it shows the service connection.
  void MarkServiceConnection(CZanguiView* view);
  // One tick of the poll.
  void Poll();
  void OnApiEvent(ApiEvent* event);

  // What the disconnect command reads and changes.
  bool skipPoll_ = false;
  bool apiOpen_ = false;
  bool connected_ = false;
  std::uint32_t serviceRunning_ = 0;

 private:
  void closing();
  CZanguiView* view_ = nullptr;
  std::uintptr_t timerId_ = 0;
};
