// The answering point for message boxes and the open-file dialog.
#include <atomic>
#include <cstdio>

#include "plat/ui_answer.h"
#include "ui_model.h"

namespace plat {

namespace {

// The single process-wide answerer. While it is null, every box and dialog is written to stderr
// instead and answered with 0 or nullopt.
std::atomic<Answerer*> g_answerer{nullptr};

// The owner's window is disabled while the box is up, as a modal box does.
class OwnerDisabled {
 public:
  // Only an owner that was enabled gets disabled and remembered. Otherwise owner_ is zeroed, so
  // the destructor does not enable an owner that someone else had disabled.
  explicit OwnerDisabled(HWND owner) : owner_(detail::topLevelOf(owner)) {
    if (owner_ && isWindowEnabled(owner_))
      enableWindow(owner_, false);
    else
      owner_ = 0;
  }
  ~OwnerDisabled() {
    // The isWindow check covers an owner destroyed while the box was up.
    if (owner_ && isWindow(owner_)) enableWindow(owner_, true);
  }
  OwnerDisabled(const OwnerDisabled&) = delete;
  OwnerDisabled& operator=(const OwnerDisabled&) = delete;

 private:
  HWND owner_;
};

}  // namespace

// Returns the previous answerer, so a caller can put it back when done.
Answerer* setAnswerer(Answerer* answerer) { return g_answerer.exchange(answerer); }

int messageBox(HWND owner, std::string_view text, std::string_view caption, std::uint32_t type) {
  Answerer* a = g_answerer.load(std::memory_order_acquire);
  if (!a) {
    std::fprintf(stderr, "message box with no one to answer it: %.*s: %.*s\n", static_cast<int>(caption.size()),
                 caption.data(), static_cast<int>(text.size()), text.data());
    return 0;
  }
  const MessageBoxRequest box{owner, std::string(text), std::string(caption), type};
  // Built after the request and before the call, so the owner is disabled exactly while the
  // answerer runs and is enabled again even if the answer throws.
  const OwnerDisabled off(owner);
  return a->messageBox(box);
}

std::optional<std::string> getOpenFileName(const OpenFileRequest& request) {
  Answerer* a = g_answerer.load(std::memory_order_acquire);
  if (!a) {
    std::fprintf(stderr, "open-file dialog with no one to answer it: %s\n", request.title.c_str());
    return std::nullopt;
  }
  const OwnerDisabled off(request.owner);
  return a->openFile(request);
}

}  // namespace plat
