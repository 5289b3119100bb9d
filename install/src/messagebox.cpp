// The library's message box. The platform has no answering point for
// message boxes yet, so the one place that shows one records it here; this
// function is what moves to that answering point.
#include <mutex>
#include <utility>

#include "internal.h"

namespace zaninst::detail {
namespace {

std::mutex g_mutex;
std::vector<MessageBoxCall> g_calls;  // guarded by g_mutex

}  // namespace

void messageBox(plat::HWND owner, const std::string& text, const std::string& caption, std::uint32_t style) {
  std::lock_guard lock(g_mutex);
  g_calls.push_back({owner, text, caption, style});
}

std::vector<MessageBoxCall> takeMessageBoxCalls() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_calls, {});
}

}  // namespace zaninst::detail
