/*
 * Creates the main window and runs its messages, either on the calling thread (createMainWindow
 * then runMessageLoop) or on a thread of its own (MainWindowThread). The window procedure answers
 * ThreadedTimer start and stop messages and kRunMessage, which carries a function sent by run. It
 * also handles WM_CLOSE when no other procedure was given, and passes everything else to other.
 * The MainWindowThread constructor returns only once its thread has tried to create the window.
 * The destructor posts kEndThreadMessage and waits for the thread.
 */
#include "hostwindow/hostwindow.h"

#include "plat/message.h"
#include "plat/sharedwindow.h"
#include "plat/sync.h"
#include "zan/install.h"
#include "zan/threadedtimer.h"

namespace zan::host {

namespace {

// Runs a std::function sent by MainWindowThread::run on the host thread.
constexpr std::uint32_t kRunMessage = plat::WM_USER + 0x100;
// Posted to the host thread itself: closes the window if it still exists
// and ends the loop, also after a test destroyed the window.
constexpr std::uint32_t kEndThreadMessage = plat::WM_USER + 0x101;

}  // namespace

plat::HWND createMainWindow(plat::WndProc other, std::string_view className, std::string_view title,
                            const AcceptedMessages& fromOtherProcesses,
                            const std::vector<std::uint32_t>& servedOnArrival) {
  plat::WndProc proc =
      [other](plat::HWND hwnd, std::uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) -> plat::LRESULT {
        // The core's own answers to a timer's cross-thread start and stop.
        if (msg == ThreadedTimer::StartMessage || msg == ThreadedTimer::StopMessage) {
          // Acts only when lParam still names a live timer; the message is answered with 0 either
          // way.
          if (ThreadedTimer::Live timer(lParam); timer) {
            if (msg == ThreadedTimer::StartMessage) {
              timer->TimerThreadStart();
            } else {
              timer->TimerThreadStop();
            }
          }
          return 0;
        }
        if (msg == kRunMessage) {
          (*reinterpret_cast<const std::function<void()>*>(lParam))();
          return 0;
        }
        // With an other procedure, WM_CLOSE goes to it instead of ending the loop here.
        if (msg == plat::WM_CLOSE && !other) {
          plat::destroyWindow(hwnd);
          plat::postQuitMessage(0);
          return 0;
        }
        return other ? other(hwnd, msg, wParam, lParam) : 0;
      };
  // A window shared with other processes is made only when fromOtherProcesses holds a set of
  // accepted messages.
  const plat::HWND window = fromOtherProcesses ? plat::createSharedWindow(std::move(proc), className, title,
                                                                          *fromOtherProcesses, servedOnArrival)
                                               : plat::createWindow(std::move(proc), className, title);
  // Registered as the main window only when creation succeeded.
  if (window != 0) SetMainWindow(window);
  return window;
}

int runMessageLoop() {
  plat::Msg msg;
  while (plat::getMessage(msg) == plat::GetResult::Message) plat::dispatchMessage(msg);
  // The wParam of the last message, for example 0 after the postQuitMessage(0) sent on WM_CLOSE.
  return static_cast<int>(msg.wParam);
}

MainWindowThread::MainWindowThread(plat::WndProc other, std::string_view className, std::string_view title,
                                   AcceptedMessages fromOtherProcesses, std::vector<std::uint32_t> servedOnArrival) {
  // The thread takes the constructor's parameters by reference. They stay valid because the window
  // is created before ready.set() and the constructor waits for it.
  plat::Event ready(plat::Event::ManualReset);
  thread_ = plat::Thread::start(
      [this, &ready, other, className, title, &fromOtherProcesses, &servedOnArrival]() -> std::uint32_t {
        window_ = createMainWindow(other, className, title, fromOtherProcesses, servedOnArrival);
        ready.set();
        // When creation fails, the thread ends with 1 and window_ stays 0.
        if (window_ == 0) return 1;
        plat::Msg msg;
        while (plat::getMessage(msg) == plat::GetResult::Message) {
          // Only a thread message (hwnd 0) ends the loop. The window is destroyed first if it
          // still exists, since a test may already have destroyed it.
          if (msg.hwnd == 0 && msg.message == kEndThreadMessage) {
            if (plat::isWindow(window_)) plat::destroyWindow(window_);
            break;
          }
          plat::dispatchMessage(msg);
        }
        return 0;
      });
  // Waits only when the thread started, so window_ is set by the time the constructor returns.
  if (thread_) plat::waitForSingle(ready, plat::INFINITE);
}

MainWindowThread::~MainWindowThread() {
  if (!thread_) return;
  plat::postThreadMessage(thread_->id(), kEndThreadMessage, 0, 0);
  thread_.reset();  // waits for the thread to end
}

std::uint32_t MainWindowThread::threadId() const { return thread_ ? thread_->id() : 0; }

// Runs fn inside the window procedure on the host thread.
void MainWindowThread::run(const std::function<void()>& fn) {
  plat::sendMessage(window_, kRunMessage, 0, reinterpret_cast<plat::LPARAM>(&fn));
}

}  // namespace zan::host
