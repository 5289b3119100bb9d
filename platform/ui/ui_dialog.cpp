// Dialogs: made from templates, run modal on a nested loop of the thread's
// queue or modeless, and navigated with the keyboard.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "ui_model.h"

namespace plat {

using detail::ownWindow;
using detail::UiWindow;

namespace {

// Process-wide; while it is null, runModal uses defaultLoop.
std::atomic<ModalLoop*> g_modalLoop{nullptr};
thread_local IdleHook t_idle;
// Filters for this thread, each paired with the id that removes it.
thread_local std::vector<std::pair<std::uint32_t, MessageFilter>> t_filters;
// Starts at 1, so 0 is never handed out as a filter id.
thread_local std::uint32_t t_nextFilter = 1;

// The window itself counts as its own descendant, since the walk starts at hwnd.
bool isDescendant(HWND hwnd, HWND ancestor) {
  for (UiWindow* w = ownWindow(hwnd); w; w = detail::parentOf(*w))
    if (w->hwnd == ancestor) return true;
  return false;
}

// The outermost dialog hwnd belongs to (itself included); 0 when none.
HWND outerDialogOf(HWND hwnd) {
  HWND found = 0;
  // found is overwritten at each dialog on the way up, so the last one, the outermost, is kept.
  for (UiWindow* w = ownWindow(hwnd); w; w = detail::parentOf(*w))
    if (w->kind == WindowKind::Dialog) found = w->hwnd;
  return found;
}

// Every window from hwnd up to upTo inclusive must be visible and not disabled. If upTo is not an
// ancestor, the whole parent chain is checked.
bool shownAndEnabled(HWND hwnd, HWND upTo) {
  for (UiWindow* w = ownWindow(hwnd); w; w = detail::parentOf(*w)) {
    if (!(w->style & WS_VISIBLE) || (w->style & WS_DISABLED)) return false;
    if (w->hwnd == upTo) break;
  }
  return true;
}

// The dialog's tab stops in order, through the child dialogs it holds.
void tabStops(UiWindow& d, HWND top, std::vector<HWND>& out) {
  // A nested dialog is not itself a stop; its own stops go in at its place in the order.
  for (HWND c : d.children) {
    UiWindow* w = ownWindow(c);
    if (!w) continue;
    if (w->kind == WindowKind::Dialog) {
      tabStops(*w, top, out);
    } else if ((w->style & WS_TABSTOP) && shownAndEnabled(c, top)) {
      out.push_back(c);
    }
  }
}

HWND findDescendant(UiWindow& d, int id) {
  for (HWND c : d.children) {
    UiWindow* w = ownWindow(c);
    if (!w) continue;
    // Nested dialogs are searched rather than matched, and the first hit in child order wins.
    if (w->id == id && w->kind != WindowKind::Dialog) return c;
    if (w->kind == WindowKind::Dialog)
      if (const HWND h = findDescendant(*w, id)) return h;
  }
  return 0;
}

void pressButton(UiWindow& d, int id) {
  const HWND ctl = findDescendant(d, id);
  // With no control of that id, the command is still sent with a null control handle.
  if (ctl && !shownAndEnabled(ctl, d.hwnd)) return;  // a disabled button cannot be pressed
  // WM_COMMAND layout: notification code in the high word, id in the low word.
  const WPARAM wp = (static_cast<WPARAM>(BN_CLICKED) << 16) | static_cast<WPARAM>(id & 0xFFFF);
  detail::callProc(d, WM_COMMAND, wp, static_cast<LPARAM>(ctl));
}

void handleKey(UiWindow& d, int vk) {
  switch (vk) {
    case VK_TAB: {
      std::vector<HWND> stops;
      tabStops(d, d.hwnd, stops);
      if (stops.empty()) return;
      const auto it = std::find(stops.begin(), stops.end(), getFocus());
      // Shift reverses. From outside the list, Tab goes to the first stop and Shift+Tab to the
      // last. With 3 stops and focus on stop 0, Shift+Tab gives (0 + 3 - 1) % 3 = 2.
      const bool back = (getKeyState(VK_SHIFT) & 0x8000) != 0;
      std::size_t i;
      if (it == stops.end())
        i = back ? stops.size() - 1 : 0;
      else if (back)
        i = (static_cast<std::size_t>(it - stops.begin()) + stops.size() - 1) % stops.size();
      else
        i = (static_cast<std::size_t>(it - stops.begin()) + 1) % stops.size();
      setFocus(stops[i]);
      return;
    }
    case VK_RETURN: {
      UiWindow* f = ownWindow(getFocus());
      int id = 0;
      // Enter presses the focused push button if it is inside this dialog, otherwise the default
      // id, otherwise IDOK.
      if (f && detail::isPushButton(*f) && isDescendant(f->hwnd, d.hwnd))
        id = f->id;
      else
        id = d.defId ? d.defId : IDOK;
      pressButton(d, id);
      return;
    }
    case VK_ESCAPE: pressButton(d, IDCANCEL); return;
    default: return;
  }
}

// The default modal loop: the thread's queue, with the idle hook between
// messages.
void defaultLoop(const std::function<bool()>& done) {
  // Each turn pumps one message, else asks the idle hook. Progress loops at once; Idle checks done
  // again and then blocks until input arrives.
  while (!done()) {
    if (pumpOneMessage()) continue;
    const IdleResult r = t_idle ? t_idle() : IdleResult::Idle;
    if (r == IdleResult::Progress) continue;
    if (r == IdleResult::Waiting) {
      // Another thread is to act: look again shortly (sent messages are
      // served by the pump above).
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (done()) break;
    msgWaitForMultiple({}, false, INFINITE, QS_ALLINPUT);
  }
}

// Disables the owner's top-level window if enabled, pushes the dialog onto the modal stack and
// runs the loop until the dialog ends or is gone. It then pops, enables the owner again and
// destroys the dialog. Returns the result, or -1 if the window no longer exists.
LRESULT runModal(HWND dlg, HWND parent) {
  UiWindow* d = ownWindow(dlg);
  if (!d) return -1;
  d->modal = true;
  const HWND owner = detail::topLevelOf(parent);
  const bool disableOwner = owner != 0 && isWindowEnabled(owner);
  if (disableOwner) enableWindow(owner, false);
  detail::modalStack().push_back(dlg);
  const auto done = [dlg] {
    UiWindow* w = ownWindow(dlg);
    return !w || w->ended;
  };
  // A dialog ended during WM_INITDIALOG is never shown and the loop is skipped.
  if (!done()) showWindow(dlg, SW_SHOW);
  if (!done()) {
    if (ModalLoop* loop = g_modalLoop.load(std::memory_order_acquire))
      loop->run(dlg, done);
    else
      defaultLoop(done);
  }
  std::erase(detail::modalStack(), dlg);
  LRESULT result = -1;
  if (UiWindow* w = ownWindow(dlg)) {
    result = w->result;
    w->modal = false;
  }
  if (disableOwner) enableWindow(owner, true);
  destroyWindow(dlg);
  return result;
}

}  // namespace

namespace detail {

ModalLoop* currentModalLoop() { return g_modalLoop.load(std::memory_order_acquire); }
IdleResult runIdleHook() { return t_idle ? t_idle() : IdleResult::Idle; }

LRESULT dialogClassProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    // Answers DC_HASDEFID in the high word with the id in the low word, or 0 when there is no
    // default.
    case DM_GETDEFID: return w.defId ? static_cast<LRESULT>((DC_HASDEFID << 16) | (w.defId & 0xFFFF)) : 0;
    case DM_SETDEFID: w.defId = static_cast<int>(wParam); return 1;
    case WM_CLOSE:
      // An unhandled close is the Cancel button.
      pressButton(w, IDCANCEL);
      return 0;
    default: return 0;
  }
}

}  // namespace detail

HWND createDialogIndirect(const DialogTemplate& tpl, HWND parent, DialogProc proc, LPARAM initParam) {
  // Any control of an unknown class refuses the whole dialog.
  for (const auto& c : tpl.controls)
    if (!detail::kindOfClass(c.className)) return 0;
  const Rect client = dialogUnitsToPixels(tpl.x, tpl.y, tpl.cx, tpl.cy);
  // Created hidden; shown at the end only if the template asked for it.
  std::uint32_t style = tpl.style & ~WS_VISIBLE;
  const bool child = (style & WS_CHILD) != 0;
  Rect r = client;
  if (!child) {
    // A top-level dialog adds the frame on three sides and frame plus caption on top to its client
    // size. Its position is then offset by the parent's window rect.
    const int top = kFrame + ((style & WS_CAPTION) == WS_CAPTION ? captionHeight() : 0);
    r = {client.left, client.top, client.right + 2 * kFrame, client.bottom + top + kFrame};
    if (parent) {
      const Rect p = getWindowRect(parent);
      r = {r.left + p.left, r.top + p.top, r.right + p.left, r.bottom + p.top};
    }
  }
  // The dialog's procedure sees nothing until WM_INITDIALOG, when the
  // controls exist.
  const HWND dlg = detail::createWindowOf(WindowKind::Dialog, "#32770", tpl.caption, style, r, child ? parent : 0,
                                          0, tpl.exStyle, {});
  if (!dlg) return 0;
  UiWindow* d = ownWindow(dlg);
  // A top-level dialog records its owner as parent, so parent walks from it reach the owner.
  if (!child) d->parent = parent;  // the owner; not a child of it
  HWND firstStop = 0;
  for (const auto& c : tpl.controls) {
    const HWND h = createControl(c.className, c.text, c.style, dialogUnitsToPixels(c.x, c.y, c.cx, c.cy), dlg, c.id,
                                 c.exStyle);
    UiWindow* cw = ownWindow(h);
    if (!cw) continue;
    // The first BS_DEFPUSHBUTTON sets the default id.
    if (!d->defId && cw->kind == WindowKind::Button && (cw->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
      d->defId = cw->id;
    if (!firstStop && (cw->style & WS_TABSTOP) && !(cw->style & WS_DISABLED)) firstStop = h;
  }
  if (tpl.style & DS_CENTER) centerWindow(dlg, parent);
  d = ownWindow(dlg);
  d->dlgProc = std::move(proc);
  const LRESULT r2 = detail::callProc(*d, WM_INITDIALOG, firstStop, initParam);
  // A nonzero WM_INITDIALOG answer focuses the first tab stop, if it still exists.
  if (r2 != 0 && firstStop && ownWindow(firstStop)) setFocus(firstStop);
  // Not shown if the procedure already ended or destroyed the dialog.
  if ((tpl.style & WS_VISIBLE) && ownWindow(dlg) && !ownWindow(dlg)->ended) showWindow(dlg, SW_SHOW);
  return ownWindow(dlg) ? dlg : 0;
}

HWND createDialog(HMODULE module, std::uint32_t id, HWND parent, DialogProc proc, LPARAM initParam) {
  const auto res = moduleResources(module);
  if (!res) return 0;
  const auto it = res->dialogs.find(id);
  if (it == res->dialogs.end()) return 0;
  return createDialogIndirect(it->second, parent, std::move(proc), initParam);
}

LRESULT dialogBoxIndirect(const DialogTemplate& tpl, HWND parent, DialogProc proc, LPARAM initParam) {
  // The control that had the focus gets it back when the dialog goes, as
  // the owner's activation gives it back on Windows.
  const HWND hadFocus = getFocus();
  DialogTemplate hidden = tpl;
  hidden.style &= ~WS_VISIBLE;  // shown by the modal run, after the owner is disabled
  const HWND dlg = createDialogIndirect(hidden, parent, std::move(proc), initParam);
  if (!dlg) return -1;
  const LRESULT result = runModal(dlg, parent);
  // Focus goes back only if the old control still exists, is visible and enabled up its chain, and
  // nothing known holds focus now.
  if (hadFocus != 0 && ownWindow(hadFocus) && isWindowVisible(hadFocus) && detail::isEnabledChain(hadFocus) &&
      (getFocus() == 0 || !ownWindow(getFocus())))
    setFocus(hadFocus);
  return result;
}

LRESULT dialogBox(HMODULE module, std::uint32_t id, HWND parent, DialogProc proc, LPARAM initParam) {
  const auto res = moduleResources(module);
  if (!res) return -1;
  const auto it = res->dialogs.find(id);
  if (it == res->dialogs.end()) return -1;
  return dialogBoxIndirect(it->second, parent, std::move(proc), initParam);
}

// Only records the result and marks the dialog ended. A modal loop is woken, while a modeless
// dialog is just hidden, not destroyed. Returns false for an unknown window or a non-dialog.
bool endDialog(HWND dlg, LRESULT result) {
  bool modal = false;
  const auto r = detail::onWindow(dlg, [&](UiWindow& w) -> LRESULT {
    if (w.kind != WindowKind::Dialog) return 0;
    w.result = result;
    w.ended = true;
    modal = w.modal;
    return 1;
  });
  if (!r || *r == 0) return false;
  if (modal) {
    // Wake the loop, wherever it waits.
    postMessage(dlg, WM_NULL, 0, 0);
    if (ModalLoop* loop = g_modalLoop.load(std::memory_order_acquire)) loop->wake(dlg);
  } else {
    showWindow(dlg, SW_HIDE);
  }
  return true;
}

bool isModalRunning(HWND dlg) {
  return detail::onWindow(dlg, [](UiWindow& w) -> LRESULT { return w.modal && !w.ended; }).value_or(0) != 0;
}

int modalDepth() { return static_cast<int>(detail::modalStack().size()); }

bool isDialogMessage(HWND dlg, const Msg& msg) {
  UiWindow* d = ownWindow(dlg);
  // False means the message is not for this dialog. Otherwise it is consumed: Tab, Enter and
  // Escape key-downs navigate, and everything else is dispatched.
  if (!d || d->kind != WindowKind::Dialog || msg.hwnd == 0 || !isDescendant(msg.hwnd, dlg)) return false;
  if (msg.message == WM_KEYDOWN) {
    const int vk = static_cast<int>(msg.wParam);
    if (vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE) {
      handleKey(*d, vk);
      return true;
    }
  }
  dispatchMessage(msg);
  return true;
}

bool pumpOneMessage(Msg* taken) {
  Msg m;
  if (!peekMessage(m, PM_REMOVE)) return false;
  if (taken) *taken = m;
  // WM_QUIT ends the innermost running modal dialog with kModalQuit. While any modal dialog is on
  // the stack the quit is posted again, so each enclosing loop ends in turn. With none, it is
  // taken and dropped.
  if (m.message == WM_QUIT) {
    auto& stack = detail::modalStack();
    if (!stack.empty()) {
      // The innermost modal loop ends; the request stays for the loops outside it.
      if (UiWindow* d = ownWindow(stack.back()); d && !d->ended) {
        d->ended = true;
        d->result = kModalQuit;
        if (ModalLoop* loop = g_modalLoop.load(std::memory_order_acquire)) loop->wake(d->hwnd);
      }
      postQuitMessage(static_cast<int>(m.wParam));
    }
    return true;
  }
  if (!t_filters.empty()) {
    // A filter may add or remove filters: ask a copy.
    const auto filters = t_filters;
    // The newest filter is asked first, and one answering true consumes the message.
    for (auto it = filters.rbegin(); it != filters.rend(); ++it)
      if (it->second(m)) return true;
  }
  // Messages for any window inside a dialog get the outermost dialog's keyboard navigation.
  if (const HWND d = outerDialogOf(m.hwnd)) {
    if (isDialogMessage(d, m)) return true;
  }
  dispatchMessage(m);
  return true;
}

std::uint32_t addMessageFilter(MessageFilter filter) {
  const std::uint32_t id = t_nextFilter++;
  t_filters.emplace_back(id, std::move(filter));
  return id;
}

void removeMessageFilter(std::uint32_t id) {
  std::erase_if(t_filters, [id](const auto& f) { return f.first == id; });
}

ModalLoop* setModalLoop(ModalLoop* loop) { return g_modalLoop.exchange(loop); }

IdleHook setIdleHook(IdleHook hook) {
  // Returns the previous hook so a caller can restore it.
  IdleHook old = std::move(t_idle);
  t_idle = std::move(hook);
  return old;
}

}  // namespace plat
