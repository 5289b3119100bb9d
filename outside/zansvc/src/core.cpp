#include "zansvc/core.h"

#include "closechannel.h"

#include "plat/message.h"
#include "plat/winconst.h"
#include "zan/install.h"
#include "zan/threadedtimer.h"

namespace zansvc {

namespace {

// Asks the main window thread to end its loop; posted by the destructor.
constexpr std::uint32_t kQuitLoop = plat::WM_USER + 1;
// Every wait of this file ends; a thread that does not start in this time is
// not coming.
constexpr std::uint32_t kStartWaitMs = 10000;

const char* titleOf(Core::Mode mode) { return mode == Core::Mode::Service ? kServiceTitle : kInteractiveTitle; }

}  // namespace

Core::Core(Mode mode) {
  channel_ = std::make_unique<CloseChannel>(titleOf(mode), [this] { requestClose(); });
  if (!channel_->ok()) return;
  thread_ = plat::Thread::start([this, mode] { return windowThread(mode); });
  if (!thread_) return;
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(kStartWaitMs), [this] { return started_; });
}

bool Core::ok() const { return channel_->ok() && window_ != 0; }

bool Core::requestCloseOf(Mode mode) { return CloseChannel::requestClose(titleOf(mode)); }

Core::~Core() {
  if (!thread_) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(kStartWaitMs), [this] { return started_; });
  }
  if (window_ != 0) plat::postMessage(window_, kQuitLoop, 0, 0);
  thread_.reset();  // waits for the thread to end
  channel_.reset();
}

std::uint32_t Core::windowThread(Mode mode) {
  const char* title = titleOf(mode);
  const plat::HWND hwnd = plat::createWindow(
      [this](plat::HWND, std::uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) -> plat::LRESULT {
        // The drivers' threaded timers start and stop here.
        if (ThreadedTimer::HandleHostMessage(msg, wParam, lParam)) return 0;
        if (msg == plat::WM_CLOSE) {
          requestClose();
        } else if (msg == kQuitLoop) {
          plat::postQuitMessage(0);
        }
        return 0;
      },
      kWindowClass, title);
  if (hwnd != 0) SetMainWindow(hwnd);
  {
    std::lock_guard lock(mutex_);
    window_ = hwnd;
    started_ = true;
  }
  changed_.notify_all();
  if (hwnd == 0) return 1;

  plat::Msg msg;
  while (plat::getMessage(msg) == plat::GetResult::Message) plat::dispatchMessage(msg);
  plat::destroyWindow(hwnd);
  return 0;
}

bool Core::waitForCloseRequest(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return closeRequested_; });
}

void Core::requestClose() {
  {
    std::lock_guard lock(mutex_);
    closeRequested_ = true;
  }
  changed_.notify_all();
}

}  // namespace zansvc
