#include "zansvc/core.h"

#include <sys/statvfs.h>

#include <string>

#include "plat/runtimedir.h"
#include "zanapi/descriptors.h"

#include "plat/handleblock.h"
#include "plat/message.h"
#include "plat/winconst.h"

namespace zansvc {

namespace {

// The longest a replaced request handler may go on running.
constexpr std::uint32_t kHandlerCallWaitMs = 10000;

const char* titleOf(Core::Mode mode) { return mode == Core::Mode::Service ? kServiceTitle : kInteractiveTitle; }

// The one block per kind of core: while a live process holds it, no other
// core of that kind starts. The first opener is told so atomically, so two
// simultaneous starts never both run, and the block goes with its holder
// (a crash included): nobody removes what another owns.
std::string instanceBlockName(Core::Mode mode) { return std::string("zansvc.") + titleOf(mode); }

// What keeps the runtime folder from taking the core's objects, when it is
// the folder's file system or the process's descriptors: a failed start is
// then not taken for another core that runs.
std::string resourceProblem() {
  std::string dir;
  if (plat::ensureRuntimeDir(dir) == plat::ERROR_SUCCESS) {
    struct statvfs v {};
    if (::statvfs(dir.c_str(), &v) == 0 && (v.f_bavail == 0 || (v.f_files != 0 && v.f_favail == 0)))
      return "the disk of the runtime folder \"" + dir + "\" is full";
  }
  if (!zanapi::descriptorsLeft(4)) return "the process has no descriptor left";
  return {};
}

std::string errorText(plat::DWORD error) {
  switch (error) {
    case plat::ERROR_DISK_FULL:
      return "the disk is full";
    case plat::ERROR_ACCESS_DENIED:
      return "access denied";
    default:
      return "error " + std::to_string(error);
  }
}

}  // namespace

Core::Core(Mode mode) {
  plat::DWORD error = 0;
  instance_ = plat::HandleBlock::open(instanceBlockName(mode), &error);
  if (!instance_) {
    const std::string why = resourceProblem();
    problem_ = "its instance block cannot be made: " + (why.empty() ? errorText(error) : why);
    return;
  }
  if (instance_->existed()) {
    problem_ = std::string("a core of this kind (\"") + titleOf(mode) + "\") runs already";
    return;
  }
  // WM_CLOSE asks the core to close, also from another process ("/stop",
  // "/exit"); the window stays until the core has closed its interfaces,
  // whose drivers' timers run on its thread.
  host_ = std::make_unique<zan::host::MainWindowThread>(
      [this](plat::HWND, std::uint32_t msg, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
        if (msg == plat::WM_CLOSE) requestClose();
        if (msg == plat::WM_COPYDATA && l != 0) {
          std::shared_ptr<CopyDataHandler> handler;
          {
            std::lock_guard lock(mutex_);
            handler = copyData_;
            if (handler) ++copyDataCalls_;
          }
          if (handler) {
            const plat::LRESULT result = *handler ? (*handler)(w, *reinterpret_cast<const plat::COPYDATASTRUCT*>(l))
                                                  : static_cast<plat::LRESULT>(eErrCoreNotStarted);
            {
              std::lock_guard lock(mutex_);
              --copyDataCalls_;
            }
            changed_.notify_all();
            return result;
          }
          // Nobody serves requests yet (or any more): the core is not
          // started as far as a client can tell.
          return static_cast<plat::LRESULT>(eErrCoreNotStarted);
        }
        return 0;
      },
      kWindowClass, titleOf(mode),
      // Only the interactive core serves the client API.
      mode == Mode::Interactive ? std::vector<std::uint32_t>{plat::WM_CLOSE, plat::WM_COPYDATA}
                                : std::vector<std::uint32_t>{plat::WM_CLOSE},
      // A client's request is served as it arrives from the window's
      // socket: the handler only checks, answers or queues, never waits,
      // and the window's thread may be busy with a driver's timers.
      std::vector<std::uint32_t>{plat::WM_COPYDATA});
  if (host_->window() == 0) {
    const std::string why = resourceProblem();
    problem_ = "its main window cannot be made" + (why.empty() ? std::string() : ": " + why);
    return;
  }
  instance_->set(host_->window());
}

Core::~Core() {
  host_.reset();  // ends the window thread and waits for it
  instance_.reset();
}

bool Core::ok() const { return instance_ && !instance_->existed() && host_ && host_->window() != 0; }

std::string Core::startProblem() const { return ok() ? std::string() : problem_; }

plat::HWND Core::mainWindow() const { return host_ ? host_->window() : 0; }

bool Core::requestCloseOf(Mode mode) {
  const plat::HWND window = plat::findWindow(kWindowClass, titleOf(mode));
  return window != 0 && plat::postMessage(window, plat::WM_CLOSE, 0, 0);
}

bool Core::waitForCloseRequest(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return closeRequested_; });
}

void Core::setCopyDataHandler(CopyDataHandler handler) {
  auto h = handler ? std::make_shared<CopyDataHandler>(std::move(handler)) : nullptr;
  std::unique_lock lock(mutex_);
  copyData_ = std::move(h);
  // Requests are served on more than one thread: one may still be in the
  // handler replaced.
  // A call never waits for anything, so this is a short wait; bounded all
  // the same.
  changed_.wait_for(lock, std::chrono::milliseconds(kHandlerCallWaitMs), [this] { return copyDataCalls_ == 0; });
}

void Core::requestClose() {
  {
    std::lock_guard lock(mutex_);
    closeRequested_ = true;
  }
  changed_.notify_all();
}

}  // namespace zansvc
