#pragma once
// The host program's main window: the window registered with SetMainWindow,
// whose thread owns every ThreadedTimer and whose procedure answers their
// start and stop messages (1990 and 1991) as the core program does.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "plat/thread.h"
#include "plat/window.h"

namespace zan::host {

// Creates the main window on the calling thread and registers it with
// SetMainWindow. `other` gets every message the window does not answer
// itself. Without `other`, the window answers WM_CLOSE by destroying itself
// and ending the thread's message loop; with it, `other` gets WM_CLOSE and
// decides what closing means (a program closes its work first: the timers
// of what it runs live on this thread). The class name and title let other
// parts of the product find the window. With `fromOtherProcesses`, the
// window is also found from, and takes those messages from, other
// processes (plat/sharedwindow.h); those of them in `servedOnArrival` are
// given to `other` on the thread that reads them, as they arrive, whether or
// not the window's thread is free (for an `other` that may run on any thread
// and never waits).
using AcceptedMessages = std::optional<std::vector<std::uint32_t>>;
plat::HWND createMainWindow(plat::WndProc other = {}, std::string_view className = {}, std::string_view title = {},
                            const AcceptedMessages& fromOtherProcesses = {},
                            const std::vector<std::uint32_t>& servedOnArrival = {});

// Runs the calling thread's message loop until it is told to quit; returns
// the exit code.
int runMessageLoop();

// A thread that hosts the main window and runs its message loop, for tests
// and for programs whose own main thread does something else.
class MainWindowThread {
 public:
  explicit MainWindowThread(plat::WndProc other = {}, std::string_view className = {}, std::string_view title = {},
                            AcceptedMessages fromOtherProcesses = {}, std::vector<std::uint32_t> servedOnArrival = {});
  // Closes the window and waits for the thread to end.
  ~MainWindowThread();
  MainWindowThread(const MainWindowThread&) = delete;
  MainWindowThread& operator=(const MainWindowThread&) = delete;

  plat::HWND window() const { return window_; }
  std::uint32_t threadId() const;

  // Runs fn on the host thread and returns once it has run.
  void run(const std::function<void()>& fn);

 private:
  std::unique_ptr<plat::Thread> thread_;
  plat::HWND window_ = 0;
};

}  // namespace zan::host
