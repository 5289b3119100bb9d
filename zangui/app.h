#pragma once
// The connection manager's application: one copy per user at a time. The
// named block "ZAN_MAIN_GUI_BUFFER" holds the main frame's window handle
// (4 bytes), where a second start finds the first copy's window to bring
// it back before it ends, and where other programs of the product find the
// manager.
//
// Threads: the GUI thread only.
#include <memory>

#include "plat/sharedmem.h"
#include "zansfc/frame.h"

namespace zangui {
inline constexpr const char* kMainGuiBuffer = "ZAN_MAIN_GUI_BUFFER";
inline constexpr unsigned IDR_MAINFRAME = 240;
inline constexpr unsigned IDI_MAINFRAME = 240;
// The longest caption the frame takes.
inline constexpr std::size_t kCaptionMax = 249;
}  // namespace zangui

class CguiMain;

class CZanguiApp : public CWinApp {
 public:
  CZanguiApp();
  ~CZanguiApp() override;

  // False ends the start: the block could not be had, another copy runs
  // (its window restored and brought forward), or the window could not be
  // made.
  bool InitInstance();
  int ExitInstance();

  CguiMain* MainFrame() const;
  CSingleDocTemplate* Template() const { return template_.get(); }

 private:
  std::unique_ptr<plat::SharedMemory> block_;
  std::unique_ptr<CSingleDocTemplate> template_;
};
