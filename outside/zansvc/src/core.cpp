#include "zansvc/core.h"

#include "closechannel.h"

#include "plat/winconst.h"

namespace zansvc {

namespace {

const char* titleOf(Core::Mode mode) { return mode == Core::Mode::Service ? kServiceTitle : kInteractiveTitle; }

}  // namespace

Core::Core(Mode mode) {
  channel_ = std::make_unique<CloseChannel>(titleOf(mode), [this] { requestClose(); });
  if (!channel_->ok()) return;
  // WM_CLOSE asks the core to close; the window stays until the core has
  // closed its interfaces, whose drivers' timers run on its thread.
  host_ = std::make_unique<zan::host::MainWindowThread>(
      [this](plat::HWND, std::uint32_t msg, plat::WPARAM, plat::LPARAM) -> plat::LRESULT {
        if (msg == plat::WM_CLOSE) requestClose();
        return 0;
      },
      kWindowClass, titleOf(mode));
}

Core::~Core() {
  // The channel first: it calls back into this object from its thread.
  channel_.reset();
  host_.reset();  // ends the window thread and waits for it
}

bool Core::ok() const { return channel_ && channel_->ok() && host_ && host_->window() != 0; }

plat::HWND Core::mainWindow() const { return host_ ? host_->window() : 0; }

bool Core::requestCloseOf(Mode mode) { return CloseChannel::requestClose(titleOf(mode)); }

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
