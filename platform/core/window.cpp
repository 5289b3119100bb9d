/*
 * Keeps this process's windows in the shared core table under its mutex. Creation hands out an
 * unused handle and records the calling thread as owner. Destruction runs the procedure's
 * WM_DESTROY outside the lock, then drops the record with its timers and posted messages. Queries
 * look in the table first and then fall back on the remote-window operations installed through
 * setRemoteWindowOps, which reach windows of other processes; with none installed, the remote
 * lookups find nothing.
 */
#include <atomic>

#include "core.h"
#include "plat/window.h"
#include "plat/winconst.h"
#include "remote_windows.h"

namespace plat {

using detail::core;

HWND createWindow(WndProc proc, std::string_view className, std::string_view title) {
  if (!proc) return 0;
  detail::ThreadState& ts = detail::self();
  auto& c = core();
  std::lock_guard<std::mutex> g(c.mu);
  HWND h;
  // Handles advance by 2 from nextHwnd, skipping 0 and any handle still in the table. With
  // nextHwnd at 6 and 6 taken, the window gets 8 and nextHwnd becomes 10.
  do {
    h = c.nextHwnd;
    c.nextHwnd += 2;
  } while (h == 0 || c.windows.count(h));
  detail::insertWindowLocked(h, ts.id, std::move(proc), className, title);
  return h;
}

bool destroyWindow(HWND hwnd) {
  detail::ThreadState& ts = detail::self();
  auto& c = core();
  std::unique_lock<std::mutex> lk(c.mu);
  detail::WindowRecord* w = detail::findWindowLocked(hwnd);
  // Only the owning thread may destroy a window; an unknown handle, or one already dying, gives
  // false.
  if (!w || w->threadId != ts.id) return false;
  // Dying from here on: lookups, posts and sends no longer find it, and a
  // destroyWindow from its own WM_DESTROY does nothing more.
  w->dying = true;
  std::shared_ptr<WndProc> proc = w->proc;
  // The lock is released so the procedure can call back into these functions while it handles
  // WM_DESTROY.
  lk.unlock();
  (*proc)(hwnd, WM_DESTROY, 0, 0);
  detail::Retired retired;  // what it captured and dropped goes outside the lock
  lk.lock();
  c.windows.erase(hwnd);
  std::erase_if(ts.timers, [&](const detail::TimerEntry& t) { return t.hwnd == hwnd; });
  detail::dropPostedLocked(ts.posted, [&](const Msg& m) { return m.hwnd == hwnd; }, retired);
  // The procedure and the dropped messages are released when retired goes out of scope, after the
  // final unlock.
  retired.procs.push_back(std::move(proc));
  lk.unlock();
  return true;
}

bool isWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> g(core().mu);
    if (detail::findWindowLocked(hwnd) != nullptr) return true;
    if (core().windows.count(hwnd)) return false;  // ours, being destroyed
  }
  return detail::remoteWindowAlive(hwnd);
}

std::uint32_t windowThreadId(HWND hwnd) {
  std::lock_guard<std::mutex> g(core().mu);
  detail::WindowRecord* w = detail::findWindowLocked(hwnd);
  return w ? w->threadId : 0;
}

HWND findWindow(std::string_view className, std::string_view title) {
  {
    std::lock_guard<std::mutex> g(core().mu);
    for (const auto& [h, w] : core().windows) {
      if (w.dying) continue;
      if (!className.empty() && w.className != className) continue;
      if (!title.empty() && w.title != title) continue;
      return h;
    }
  }
  // Only a lookup by name reaches other processes: an empty pair would
  // match whatever window anyone registered.
  if (className.empty() && title.empty()) return 0;
  return detail::findRemoteWindow(className, title);
}

namespace detail {

namespace {
// Null until installed; each remote call then yields 0, false or nullopt.
std::atomic<const RemoteWindowOps*> g_remoteOps{nullptr};
}  // namespace

void setRemoteWindowOps(const RemoteWindowOps* ops) {
  g_remoteOps.store(ops);
}

HWND findRemoteWindow(std::string_view className, std::string_view title) {
  const RemoteWindowOps* ops = g_remoteOps.load();
  return ops ? ops->find(className, title) : 0;
}

bool remoteWindowAlive(HWND hwnd) {
  const RemoteWindowOps* ops = g_remoteOps.load();
  return ops && ops->alive(hwnd);
}

bool remotePost(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  const RemoteWindowOps* ops = g_remoteOps.load();
  return ops && ops->post(hwnd, msg, wParam, lParam);
}

std::optional<LRESULT> remoteSend(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam,
                                  std::uint32_t timeoutMs) {
  const RemoteWindowOps* ops = g_remoteOps.load();
  if (!ops) return std::nullopt;
  return ops->send(hwnd, msg, wParam, lParam, timeoutMs);
}

}  // namespace detail

}  // namespace plat
