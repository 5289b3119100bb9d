// Frame windows: creation, their own handling of messages (close, size,
// icons), the menu bar, minimising and the foreground, requests from other
// processes, and the program's loop.
#include "plat/ui_frame.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "plat/message.h"
#include "plat/thread.h"
#include "ui_model.h"

namespace plat {

using detail::ownWindow;
using detail::UiWindow;

namespace {

// One lock guards both the frame list and the menu-bar height; the foreground handle below is
// atomic and needs no lock.
std::mutex g_frameMu;
// Pixel height a menu bar takes, read and written only through menuBarHeight and setMenuBarHeight
// under g_frameMu.
int g_menuBar = 19;
// The frames of the process, with their threads (menus are told of changes
// on the thread that made the change, to the frames of that thread).
std::vector<std::pair<HWND, std::uint32_t>> g_frames;
// The frame last made foreground by setForegroundWindow; it is reset to 0 only when that same
// frame is destroyed.
std::atomic<HWND> g_foreground{0};

// The matching handles are copied out under the lock, so callers notify those windows with
// g_frameMu already released.
std::vector<HWND> framesOfThisThread() {
  const std::uint32_t me = currentThreadId();
  std::vector<HWND> out;
  std::lock_guard<std::mutex> g(g_frameMu);
  for (const auto& [h, t] : g_frames)
    if (t == me) out.push_back(h);
  return out;
}

// Packs a client size into WM_SIZE's LPARAM with width in the low 16 bits and height in the high
// 16. For example, a 640x480 client gives (480 << 16) | 640 = 0x01E00280. Each side is masked to
// 16 bits first, so larger values wrap.
LPARAM sizeParam(const Rect& client) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(client.height() & 0xFFFF) << 16) |
                             static_cast<std::uint32_t>(client.width() & 0xFFFF));
}

}  // namespace

namespace detail {

// Sends the frame's own proc a WM_SIZE with the current client size; kind is the SIZE_ value
// chosen by frameShow or setMenu.
void frameSized(UiWindow& w, WPARAM kind) { callProc(w, WM_SIZE, kind, sizeParam(getClientRect(w.hwnd))); }

// Only frames of the calling thread are looked at, and frames with no bar menu are skipped without
// calling holds.
void menuChanged(const std::function<bool(std::uint32_t bar)>& holds) {
  for (const HWND f : framesOfThisThread())
    if (UiWindow* w = ownWindow(f); w && w->menu && holds(w->menu)) notify(*w, Change::Menu);
}

// A destroyed menu is detached from every frame of this thread that used it as its bar, so no
// frame keeps the dead handle.
void menuDestroyed(std::uint32_t menu) {
  for (const HWND f : framesOfThisThread())
    if (UiWindow* w = ownWindow(f); w && w->menu == menu) {
      w->menu = 0;
      notify(*w, Change::Menu);
    }
}

// The order matters. The frame first leaves g_frames under the lock. It then frees the foreground
// slot, but only if the slot still holds this handle; compare_exchange leaves another frame's slot
// alone. Last, its bar menu is destroyed.
void frameDestroyed(UiWindow& w) {
  {
    std::lock_guard<std::mutex> g(g_frameMu);
    std::erase_if(g_frames, [&](const auto& f) { return f.first == w.hwnd; });
  }
  HWND expected = w.hwnd;
  g_foreground.compare_exchange_strong(expected, 0);
  // The field is cleared before destroyMenu. destroyMenu calls menuDestroyed, which then finds no
  // frame holding m and sends no Change::Menu to this dying frame.
  if (w.menu) {
    const HMENU m = w.menu;
    w.menu = 0;
    destroyMenu(m);
  }
}

// Handles the minimise and restore commands itself and returns whether the frame was visible
// before. nullopt leaves every other command to the caller.
std::optional<LRESULT> frameShow(UiWindow& w, int cmd) {
  if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED) {
    const bool was = (w.style & WS_VISIBLE) != 0;
    // Notification and WM_SIZE happen only on a real change. Minimising a frame that is already
    // minimised and visible returns true and sends nothing.
    const bool changedState = !w.minimized || !was;
    w.minimized = true;
    w.style |= WS_VISIBLE;
    if (changedState) {
      notify(w, Change::Visible);
      callProc(w, WM_SIZE, SIZE_MINIMIZED, 0);
    }
    return was;
  }
  // Restore applies only to a minimised frame; restoring a normal one falls through to nullopt.
  if ((cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) && w.minimized) {
    const bool was = (w.style & WS_VISIBLE) != 0;
    w.minimized = false;
    w.style |= WS_VISIBLE;
    notify(w, Change::Visible);
    // Restoring resends the real client size, whereas minimising sends SIZE_MINIMIZED with a zero
    // size.
    frameSized(w, SIZE_RESTORED);
    return was;
  }
  return std::nullopt;
}

LRESULT frameClassProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE:
      destroyWindow(w.hwnd);
      return 0;
    // Each child whose id is kFrameViewId is stretched to fill the client area. A minimised frame
    // moves nothing, so the view keeps its last size.
    case WM_SIZE: {
      if (wParam == SIZE_MINIMIZED) return 0;
      const Rect client = getClientRect(w.hwnd);
      for (const HWND c : w.children)
        if (UiWindow* cw = ownWindow(c); cw && cw->id == kFrameViewId) moveWindow(c, client);
      return 0;
    }
    case WM_SETICON: {
      // Slot 1 holds the big icon and slot 0 the small one. Any wParam other than ICON_BIG picks
      // the small one, and the old handle is returned.
      const int which = wParam == ICON_BIG ? 1 : 0;
      const LRESULT old = w.icons[which];
      w.icons[which] = static_cast<std::uint32_t>(lParam);
      notify(w, Change::Image);
      return old;
    }
    case WM_GETICON:
      return w.icons[wParam == ICON_BIG ? 1 : 0];
    // Requests posted from another process arrive here and are carried out as the same call made
    // locally.
    case kFrameShowRequest:
      showWindow(w.hwnd, static_cast<int>(wParam));
      return 1;
    case kFrameForegroundRequest:
      setForegroundWindow(w.hwnd);
      return 1;
    default:
      return 0;
  }
}

ModalLoop* currentModalLoop();
IdleResult runIdleHook();

// Posts a null message so that a plain pump wakes from its wait, and also wakes the thread's modal
// loop if one is registered.
void wakeModalLoop(HWND owner) {
  postMessage(owner, WM_NULL, 0, 0);
  if (ModalLoop* loop = currentModalLoop()) loop->wake(owner);
}

// Runs until done() is true and returns whether a WM_QUIT ended it. When a modal loop is
// registered, that loop does the waiting and a quit is never reported.
bool runMenuLoop(HWND owner, const std::function<bool()>& done) {
  bool quit = false;
  int quitCode = 0;
  if (ModalLoop* loop = currentModalLoop()) {
    loop->run(owner, done);
    return false;
  }
  while (!done()) {
    Msg m;
    if (pumpOneMessage(&m)) {
      // WM_QUIT ends the menu only when no modal dialog is on the stack; otherwise the loop keeps
      // going.
      if (m.message == WM_QUIT && modalStack().empty()) {
        quit = true;
        quitCode = static_cast<int>(m.wParam);
        break;
      }
      continue;
    }
    // With no message waiting, the idle hook gets a turn. Progress loops at once, Waiting sleeps 1
    // ms and polls again, and any other result blocks until input arrives.
    const IdleResult r = runIdleHook();
    if (r == IdleResult::Progress) continue;
    if (r == IdleResult::Waiting) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // done() is checked again before blocking, because the idle hook may have closed the menu and
    // the unbounded wait would then never end.
    if (done()) break;
    msgWaitForMultiple({}, false, INFINITE, QS_ALLINPUT);
  }
  // The quit is posted again so that the outer message loop sees it and ends with the same code.
  if (quit) postQuitMessage(quitCode);
  return quit;
}

}  // namespace detail

HWND createFrameWindow(std::string_view title, std::uint32_t style, const Rect& rect, HMENU menu, WndProc proc,
                       std::string_view className, WindowMaker maker) {
  // An empty class name falls back to a default frame class.
  const std::string cls = className.empty() ? std::string("ZanFrame") : std::string(className);
  // A frame is always top-level with a caption. WS_VISIBLE is stripped so the window stays hidden
  // through WM_CREATE and is shown only at the end.
  const std::uint32_t st = (style & ~(WS_CHILD | WS_VISIBLE)) | WS_CAPTION;
  const HWND h =
      detail::createWindowOf(WindowKind::Frame, cls, title, st, rect, 0, 0, 0, std::move(proc), std::move(maker));
  if (!h) return 0;
  UiWindow* w = ownWindow(h);
  w->menu = menu;
  // A menu given at creation is announced before WM_CREATE, so the proc already sees the bar in
  // place.
  if (menu) {
    detail::notify(*w, Change::Menu);
    detail::notify(*w, Change::Geometry);  // the bar takes from the client area
  }
  {
    std::lock_guard<std::mutex> g(g_frameMu);
    g_frames.emplace_back(h, currentThreadId());
  }
  // A WM_CREATE result of -1 refuses the window: it is destroyed and 0 is returned.
  if (detail::callProc(*w, WM_CREATE, 0, 0) == -1) {
    destroyWindow(h);
    return 0;
  }
  // The proc may have destroyed the window itself during WM_CREATE; in that case 0 is returned.
  if (!ownWindow(h)) return 0;
  if (style & WS_VISIBLE) showWindow(h, SW_SHOW);
  return h;
}

LRESULT defFrameProc(HWND frame, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  UiWindow* w = ownWindow(frame);
  if (!w) return 0;
  return detail::classProc(*w, msg, wParam, lParam);
}

bool setMenu(HWND frame, HMENU menu) {
  // Returns false when onWindow yields no value or when the window is not a frame.
  return detail::onWindow(frame, [&](UiWindow& w) -> LRESULT {
           if (w.kind != WindowKind::Frame) return 0;
           w.menu = menu;
           detail::notify(w, Change::Menu);
           // The bar takes room from the client area.
           detail::frameSized(w, w.minimized ? SIZE_MINIMIZED : SIZE_RESTORED);
           return 1;
         }).value_or(0) != 0;
}

HMENU getMenu(HWND frame) {
  return static_cast<HMENU>(detail::onWindow(frame, [](UiWindow& w) -> LRESULT {
                              return w.kind == WindowKind::Frame ? w.menu : 0;
                            }).value_or(0));
}

bool drawMenuBar(HWND frame) {
  return detail::onWindow(frame, [](UiWindow& w) -> LRESULT {
           if (w.kind != WindowKind::Frame) return 0;
           detail::notify(w, Change::Menu);
           return 1;
         }).value_or(0) != 0;
}

int menuBarHeight() {
  std::lock_guard<std::mutex> g(g_frameMu);
  return g_menuBar;
}

void setMenuBarHeight(int pixels) {
  std::lock_guard<std::mutex> g(g_frameMu);
  g_menuBar = pixels;
}

bool isIconic(HWND hwnd) {
  return detail::onWindow(hwnd, [](UiWindow& w) -> LRESULT { return w.minimized ? 1 : 0; }).value_or(0) != 0;
}

bool setForegroundWindow(HWND hwnd) {
  // A shared handle that this process does not own and that reports thread 0 is asked by posting
  // kFrameForegroundRequest. The owning side's frameClassProc then turns that message back into
  // this call.
  if (isSharedWindowHandle(hwnd) && !ownWindow(hwnd) && windowThreadId(hwnd) == 0)
    return isWindow(hwnd) && postMessage(hwnd, kFrameForegroundRequest, 0, 0);
  return detail::onWindow(hwnd, [](UiWindow& w) -> LRESULT {
           g_foreground = w.hwnd;
           detail::notify(w, Change::Visible);
           return 1;
         }).value_or(0) != 0;
}

HWND getForegroundWindow() { return g_foreground.load(); }

// Pumps until WM_QUIT and returns its wParam as the exit code. When the queue is empty it blocks
// for any input instead of spinning.
int runMessageLoop() {
  for (;;) {
    Msg m;
    if (pumpOneMessage(&m)) {
      if (m.message == WM_QUIT) return static_cast<int>(m.wParam);
      continue;
    }
    msgWaitForMultiple({}, false, INFINITE, QS_ALLINPUT);
  }
}

}  // namespace plat
