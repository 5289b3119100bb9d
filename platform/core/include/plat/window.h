#pragma once
// Windows: message targets bound to the thread that created them, named by
// 32-bit handles (they fit the 4-byte handle blocks other processes read).
// A window has a procedure and optionally a class name and a title by which
// it can be looked up. There is nothing to draw.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace plat {

using HWND = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

using WndProc = std::function<LRESULT(HWND, std::uint32_t msg, WPARAM, LPARAM)>;

// A window's own process numbers it even; windows registered for other
// processes to reach (plat/sharedwindow.h) have odd handles.
constexpr bool isSharedWindowHandle(HWND hwnd) { return (hwnd & 1u) != 0; }

// Creates a window owned by the calling thread. 0 when proc is empty.
HWND createWindow(WndProc proc, std::string_view className = {}, std::string_view title = {});

// Only the owning thread may destroy a window (false from any other, or for
// an unknown handle). The procedure gets WM_DESTROY, then the handle is dead:
// its timers are gone and messages still queued for it are dropped. A
// thread's windows die with the thread.
bool destroyWindow(HWND hwnd);

// Also true for a live shared window of another process (plat/sharedwindow.h).
bool isWindow(HWND hwnd);
// The owning thread's id, 0 for an unknown handle.
std::uint32_t windowThreadId(HWND hwnd);
// The first live window with that class name and title; an empty argument
// matches any. 0 when none. When this process has none, a lookup by name
// (not both empty) finds the oldest live shared window of another process.
HWND findWindow(std::string_view className, std::string_view title);

}  // namespace plat
