// Model windows: the table of them, their creation and destruction, and the
// functions every class shares (text, style, geometry, focus, user data).
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "plat/thread.h"
#include "ui_draw.h"
#include "plat/ui_frame.h"
#include "ui_model.h"

namespace plat {

namespace detail {

namespace {

// The thread that made the window, which alone reads its state directly, and that state, owned by
// the window's procedure.
struct Entry {
  std::uint32_t threadId = 0;
  UiWindow* w = nullptr;
};

// Guards g_table, which maps each model window's handle to its entry for every thread.
std::mutex g_tableMu;
std::unordered_map<HWND, Entry> g_table;
// The observer notify reports changes to; null when none is set.
std::atomic<WindowPeers*> g_peers{nullptr};

// A call carried to the window's thread (see onWindow).
constexpr std::uint32_t kUiCall = 0x7FF0;
// windowProc sets reached, so onWindow can tell a call that ran f from a send that came back
// without running it.
struct Call {
  const std::function<LRESULT(UiWindow&)>* f = nullptr;
  bool reached = false;
};

// The modal stack, the focus window and the key states are each the calling thread's own.
thread_local std::vector<HWND> t_modal;
thread_local HWND t_focus = 0;
thread_local std::uint8_t t_keys[256] = {};

// Guards the caption height and work area, which all threads share.
std::mutex g_metricsMu;
int g_caption = 19;
Rect g_workArea{0, 0, 1024, 738};

// ASCII case-insensitive equality through std::tolower on unsigned bytes; the lengths must match.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::vector<HWND>& modalStack() { return t_modal; }

// Answers only for the caller's own windows, so the state it returns is touched only on that
// window's thread.
UiWindow* ownWindow(HWND hwnd) {
  const std::uint32_t me = currentThreadId();
  std::lock_guard<std::mutex> g(g_tableMu);
  const auto it = g_table.find(hwnd);
  if (it == g_table.end() || it->second.threadId != me) return nullptr;
  return it->second.w;
}

// On the window's own thread f runs at once; otherwise the call is sent and blocks with no time
// limit. nullopt means the handle is unknown, the send failed, or the message came back without f
// having run.
std::optional<LRESULT> onWindow(HWND hwnd, const std::function<LRESULT(UiWindow&)>& f) {
  if (UiWindow* w = ownWindow(hwnd)) return f(*w);
  {
    std::lock_guard<std::mutex> g(g_tableMu);
    if (!g_table.count(hwnd)) return std::nullopt;
  }
  Call call{&f, false};
  const auto r = sendMessageTimeout(hwnd, kUiCall, 0, reinterpret_cast<LPARAM>(&call), INFINITE);
  if (!r || !call.reached) return std::nullopt;
  return *r;
}

// Follows only a child's parent, and only on this thread, so every climb through parentOf stops at
// a top-level window or at a parent of another thread.
UiWindow* parentOf(const UiWindow& w) { return (w.style & WS_CHILD) ? ownWindow(w.parent) : nullptr; }

// Owner-drawn windows pass every change to ownerDrawChanged, and every window passes its creation
// and style changes. The peers, if any, then get the handle, the change and the index.
void notify(const UiWindow& w, Change what, int index) {
  if (w.ownerDraw || what == Change::Created || what == Change::Style) ownerDrawChanged(w.hwnd, what);
  if (WindowPeers* p = g_peers.load(std::memory_order_acquire)) p->changed({w.hwnd, what, index});
}

// A dialog's procedure sees the message first, and a non-zero result ends the handling; 0 passes
// it to the class.
LRESULT callProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (w.kind == WindowKind::Dialog && w.dlgProc) {
    // Hold the procedure: it may replace itself.
    const DialogProc proc = w.dlgProc;
    if (const LRESULT r = proc(w.hwnd, msg, wParam, lParam); r != 0) return r;
  }
  // A frame's procedure sees everything and hands on to defFrameProc itself.
  if (w.kind == WindowKind::Frame && w.dlgProc) {
    const WndProc proc = w.dlgProc;
    return proc(w.hwnd, msg, wParam, lParam);
  }
  // Other windows, and a frame without a procedure, get the class's handling.
  return classProc(w, msg, wParam, lParam);
}

// Only a parent on this thread is told; otherwise 0. wParam holds the code in its high word and
// the id in its low word: code 0x100 from id 1001 gives 0x010003E9. lParam is the control's
// handle.
LRESULT commandToParent(UiWindow& w, std::uint32_t code) {
  UiWindow* p = ownWindow(w.parent);
  if (!p) return 0;
  const WPARAM wp = (static_cast<WPARAM>(code & 0xFFFF) << 16) | static_cast<WPARAM>(w.id & 0xFFFF);
  return callProc(*p, WM_COMMAND, wp, static_cast<LPARAM>(w.hwnd));
}

LRESULT notifyParent(UiWindow& w, std::uint32_t code, int item, std::uint32_t newState, std::uint32_t oldState) {
  UiWindow* p = ownWindow(w.parent);
  if (!p) return 0;
  // The record lives in this frame only for the length of the call. lParam carries the item's data
  // only for a valid index, and uChanged reports LVIF_STATE only when the two states differ.
  NMLISTVIEW nm;
  nm.hdr = {w.hwnd, static_cast<std::uintptr_t>(w.id), code};
  nm.iItem = item;
  if (item >= 0 && item < static_cast<int>(w.items.size())) nm.lParam = w.items[static_cast<std::size_t>(item)].data;
  nm.uNewState = newState;
  nm.uOldState = oldState;
  nm.uChanged = (newState != oldState) ? LVIF_STATE : 0;
  return callProc(*p, WM_NOTIFY, static_cast<WPARAM>(w.id), reinterpret_cast<LPARAM>(&nm));
}

// Compared case-insensitively, so "edit" and "Edit" both map to Edit.
std::optional<WindowKind> kindOfClass(std::string_view cls) {
  static const std::pair<const char*, WindowKind> kClasses[] = {
      {"#32770", WindowKind::Dialog},          {"STATIC", WindowKind::Static},
      {"EDIT", WindowKind::Edit},              {"BUTTON", WindowKind::Button},
      {"COMBOBOX", WindowKind::ComboBox},      {"LISTBOX", WindowKind::ListBox},
      {"SysListView32", WindowKind::ListView}, {"msctls_updown32", WindowKind::UpDown},
      {"msctls_progress32", WindowKind::Progress}};
  for (const auto& [name, kind] : kClasses)
    if (iequals(cls, name)) return kind;
  return std::nullopt;
}

// An owner-drawn button counts as a push button too.
bool isPushButton(const UiWindow& w) {
  if (w.kind != WindowKind::Button) return false;
  const std::uint32_t t = w.style & BS_TYPEMASK;
  return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON || t == BS_OWNERDRAW;
}

// False when the window or any ancestor reached through parentOf is disabled. A handle that is not
// one of this thread's windows gives true, since there is nothing to check.
bool isEnabledChain(HWND hwnd) {
  for (UiWindow* w = ownWindow(hwnd); w; w = parentOf(*w))
    if (w->style & WS_DISABLED) return false;
  return true;
}

// Starts from the parent, so a dialog is never its own dialog. The climb ends at a top-level
// window or at a parent of another thread, giving 0.
HWND dialogOf(HWND hwnd) {
  UiWindow* w = ownWindow(hwnd);
  for (w = w ? parentOf(*w) : nullptr; w; w = parentOf(*w))
    if (w->kind == WindowKind::Dialog) return w->hwnd;
  return 0;
}

// Gives 0 for a handle that is not one of this thread's windows.
HWND topLevelOf(HWND hwnd) {
  UiWindow* w = ownWindow(hwnd);
  while (w && parentOf(*w)) w = parentOf(*w);
  return w ? w->hwnd : 0;
}

// When text is cut, n steps back over continuation bytes to the start of a character: "aé" (bytes
// 61 C3 A9) cut to 2 gives "a".
std::string cutUtf8(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

// One byte is kept for the terminator. Size 1 copies nothing and writes only '\0'; size 4 with
// "héllo" copies "hé", which is 3 bytes.
int copyOut(const std::string& text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  const std::string cut = cutUtf8(text, static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, cut.data(), cut.size());
  buffer[cut.size()] = '\0';
  return static_cast<int>(cut.size());
}

namespace {

// Runs after the procedures have handled WM_DESTROY, and marks the window as going before its
// children are destroyed.
void destroyed(UiWindow& w) {
  w.destroying = true;
  // Children first, while this window can still be told of them.
  const std::vector<HWND> kids = w.children;
  for (HWND c : kids) destroyWindow(c);
  if (t_focus == w.hwnd) t_focus = 0;
  if (UiWindow* p = ownWindow(w.parent)) std::erase(p->children, w.hwnd);
  if (w.kind == WindowKind::Frame) frameDestroyed(w);
  notify(w, Change::Destroyed);
}

// self keeps the state alive for as long as the procedure that holds it. Owner-draw messages are
// answered by ownerDrawMessage when it claims them, and the rest go through callProc.
LRESULT windowProc(const std::shared_ptr<UiWindow>& self, HWND, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  UiWindow& w = *self;
  if (msg == kUiCall) {
    auto* call = reinterpret_cast<Call*>(lParam);
    call->reached = true;
    return (*call->f)(w);
  }
  if (const auto own = ownerDrawMessage(w, msg, wParam, lParam)) return *own;
  const LRESULT r = callProc(w, msg, wParam, lParam);
  if (msg == WM_DESTROY) destroyed(w);
  return r;
}

}  // namespace

// Returns 0 when parent is given but is not a window of this thread, or when no handle is made.
// The table entry, the parent's child list and the Created notice follow only once a handle
// exists.
HWND createWindowOf(WindowKind kind, std::string_view cls, std::string_view text, std::uint32_t style, const Rect& rect,
                    HWND parent, int id, std::uint32_t exStyle, DialogProc dlgProc,
                    const std::function<HWND(WndProc, std::string_view, std::string_view)>& maker) {
  UiWindow* p = nullptr;
  if (parent != 0 && !(p = ownWindow(parent))) return 0;
  auto w = std::make_shared<UiWindow>();
  w->kind = kind;
  w->cls = std::string(cls);
  w->text = std::string(text);
  w->style = style;
  w->exStyle = exStyle;
  w->parent = parent;
  w->rect = rect;
  w->id = id;
  w->dlgProc = std::move(dlgProc);
  // The requested height becomes the drop-down list's height, and the window itself keeps the
  // closed field's height.
  if (kind == WindowKind::ComboBox) {
    w->dropHeight = rect.height();
    w->rect.bottom = w->rect.top + kComboClosedHeight;
  }
  // A password edit starts empty, whatever text was given.
  if (kind == WindowKind::Edit && (style & ES_PASSWORD)) w->text.clear();
  // An up-down control made with UDS_AUTOBUDDY takes the control made just
  // before it as its buddy.
  if (kind == WindowKind::UpDown && (style & UDS_AUTOBUDDY) && p && !p->children.empty()) w->buddy = p->children.back();
  UiWindow* raw = w.get();
  WndProc proc = [w](HWND hwnd, std::uint32_t msg, WPARAM wp, LPARAM lp) { return windowProc(w, hwnd, msg, wp, lp); };
  const HWND h = maker ? maker(std::move(proc), w->cls, w->text) : createWindow(std::move(proc), w->cls, w->text);
  if (h == 0) return 0;
  raw->hwnd = h;
  {
    std::lock_guard<std::mutex> g(g_tableMu);
    // Registered under the creating thread, the only thread ownWindow will hand it to.
    g_table[h] = {currentThreadId(), raw};
  }
  if (p) p->children.push_back(h);
  notify(*raw, Change::Created);
  return h;
}

// The table entry goes with the window's state: the procedure that owns it
// is released when the window dies, or with its thread.
UiWindow::~UiWindow() {
  std::lock_guard<std::mutex> g(g_tableMu);
  const auto it = g_table.find(hwnd);
  if (it != g_table.end() && it->second.w == this) g_table.erase(it);
}

// True when the focus is hwnd itself or a descendant reached through parents on this thread.
bool focusWithin(HWND hwnd) {
  for (UiWindow* w = ownWindow(t_focus); w; w = parentOf(*w))
    if (w->hwnd == hwnd) return true;
  return false;
}

}  // namespace detail

using detail::onWindow;
using detail::ownWindow;
using detail::UiWindow;

// ---- Metrics ----

Rect dialogUnitsToPixels(int x, int y, int cx, int cy) {
  // Four dialog units per average character width across and eight per font height down. The right
  // and bottom are the scaled origin plus the scaled size, each rounded down on its own.
  const auto px = [](int v) { return v * kDialogFont.averageWidth / 4; };
  const auto py = [](int v) { return v * kDialogFont.height / 8; };
  return {px(x), py(y), px(x) + px(cx), py(y) + py(cy)};
}

// Gives the widest line's width. Each code point counts one average width, a tab four and '&'
// none, and a newline starts a new line.
int textWidth(std::string_view text) {
  int widest = 0, cur = 0;
  for (const char c : text) {
    if (c == '\n') {
      widest = std::max(widest, cur);
      cur = 0;
    } else if (c == '\t') {
      cur += 4 * kDialogFont.averageWidth;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != '&') {
      cur += kDialogFont.averageWidth;  // '&' marks the mnemonic and is not drawn
    }
  }
  return std::max(widest, cur);
}

// One font height per line, with one more line than there are newlines.
int textHeight(std::string_view text) {
  return kDialogFont.height * (1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')));
}

int captionHeight() {
  std::lock_guard<std::mutex> g(detail::g_metricsMu);
  return detail::g_caption;
}
void setCaptionHeight(int pixels) {
  std::lock_guard<std::mutex> g(detail::g_metricsMu);
  detail::g_caption = pixels;
}
Rect workArea() {
  std::lock_guard<std::mutex> g(detail::g_metricsMu);
  return detail::g_workArea;
}
void setWorkArea(const Rect& area) {
  std::lock_guard<std::mutex> g(detail::g_metricsMu);
  detail::g_workArea = area;
}

// Swaps the observer atomically and returns the previous one.
WindowPeers* setWindowPeers(WindowPeers* peers) { return detail::g_peers.exchange(peers); }

// ---- Creating and destroying ----

HWND createControl(std::string_view cls, std::string_view text, std::uint32_t style, const Rect& rect, HWND parent,
                   int id, std::uint32_t exStyle) {
  const auto kind = detail::kindOfClass(cls);
  if (!kind) return 0;
  // With a parent, the control is made a child and never a pop-up.
  if (parent != 0) style = (style | WS_CHILD) & ~WS_POPUP;
  return detail::createWindowOf(*kind, cls, text, style, rect, parent, id, exStyle, {});
}

bool destroyControl(HWND hwnd) { return destroyWindow(hwnd); }

// ---- Relations ----

HWND getDlgItem(HWND dlg, int id) {
  // Searches direct children only and gives the first with that id; 0 when none matches or dlg is
  // not a model window.
  return static_cast<HWND>(onWindow(dlg, [&](UiWindow& w) -> LRESULT {
                             for (HWND c : w.children) {
                               UiWindow* cw = ownWindow(c);
                               if (cw && cw->id == id) return c;
                             }
                             return 0;
                           }).value_or(0));
}

int getDlgCtrlId(HWND hwnd) {
  return static_cast<int>(onWindow(hwnd, [](UiWindow& w) -> LRESULT { return w.id; }).value_or(0));
}

HWND getParent(HWND hwnd) {
  // For a top-level window this is its owner.
  return static_cast<HWND>(onWindow(hwnd, [](UiWindow& w) -> LRESULT { return w.parent; }).value_or(0));
}

HWND setParent(HWND hwnd, HWND parent) {
  // Runs on the window's thread, so the new parent must belong to that thread; otherwise nothing
  // changes and 0 comes back, which is also the result when the old parent was 0.
  return static_cast<HWND>(onWindow(hwnd, [&](UiWindow& w) -> LRESULT {
                             UiWindow* np = parent ? ownWindow(parent) : nullptr;
                             if (parent && !np) return 0;
                             const HWND old = w.parent;
                             if (UiWindow* op = ownWindow(old)) std::erase(op->children, w.hwnd);
                             w.parent = parent;
                             if (np) np->children.push_back(w.hwnd);
                             detail::notify(w, Change::Parent);
                             return old;
                           }).value_or(0));
}

// Gives a copy of the list, empty when parent is not a model window.
std::vector<HWND> childWindows(HWND parent) {
  std::vector<HWND> out;
  onWindow(parent, [&](UiWindow& w) -> LRESULT {
    out = w.children;
    return 0;
  });
  return out;
}

std::string className(HWND hwnd) {
  std::string out;
  onWindow(hwnd, [&](UiWindow& w) -> LRESULT {
    out = w.cls;
    return 0;
  });
  return out;
}

// ---- Text ----

bool setWindowText(HWND hwnd, std::string_view text) {
  // Copied so that the text passed through the message is terminated.
  const std::string copy(text);
  // False when the send fails or the procedure answers 0.
  return sendMessageTimeout(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str()), INFINITE).value_or(0) != 0;
}

// Asks for the length, makes room for it plus the terminator, then keeps what WM_GETTEXT reports
// copying; a length of 0 or less gives an empty string.
std::string getWindowText(HWND hwnd) {
  const auto n = sendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  const auto got = sendMessage(hwnd, WM_GETTEXT, out.size(), reinterpret_cast<LPARAM>(out.data()));
  out.resize(static_cast<std::size_t>(std::max<LRESULT>(got, 0)));
  return out;
}

int getWindowText(HWND hwnd, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // Terminated up front, so the buffer holds an empty string if the send copies nothing.
  buffer[0] = '\0';
  return static_cast<int>(sendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

bool setDlgItemText(HWND dlg, int id, std::string_view text) {
  const HWND c = getDlgItem(dlg, id);
  return c != 0 && setWindowText(c, text);
}

std::string getDlgItemText(HWND dlg, int id) {
  const HWND c = getDlgItem(dlg, id);
  return c ? getWindowText(c) : std::string();
}

// ok stays false on every early return. Leading blanks and tabs are skipped, while anything after
// the number or an out-of-range value fails. A signed value comes back as its bit pattern: "-1"
// gives 0xFFFFFFFF.
std::uint32_t getDlgItemInt(HWND dlg, int id, bool* ok, bool isSigned) {
  if (ok) *ok = false;
  const HWND c = getDlgItem(dlg, id);
  if (!c) return 0;
  std::string t = getWindowText(c);
  const auto b = t.find_first_not_of(" \t");
  if (b == std::string::npos) return 0;
  t.erase(0, b);
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (isSigned) {
    std::int32_t v = 0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || r.ptr != last) return 0;
    if (ok) *ok = true;
    return static_cast<std::uint32_t>(v);
  }
  std::uint32_t v = 0;
  const auto r = std::from_chars(first, last, v);
  if (r.ec != std::errc() || r.ptr != last) return 0;
  if (ok) *ok = true;
  return v;
}

// Reverses getDlgItemInt's cast: with isSigned set, 0xFFFFFFFF is written as "-1".
bool setDlgItemInt(HWND dlg, int id, std::uint32_t value, bool isSigned) {
  return setDlgItemText(dlg, id,
                        isSigned ? std::to_string(static_cast<std::int32_t>(value)) : std::to_string(value));
}

LRESULT sendDlgItemMessage(HWND dlg, int id, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  const HWND c = getDlgItem(dlg, id);
  return c ? sendMessage(c, msg, wParam, lParam) : 0;
}

// True once the control is found, whatever BM_SETCHECK answers.
bool checkDlgButton(HWND dlg, int id, std::uint32_t state) {
  const HWND c = getDlgItem(dlg, id);
  if (!c) return false;
  sendMessage(c, BM_SETCHECK, state, 0);
  return true;
}

// 0 when there is no such control.
std::uint32_t isDlgButtonChecked(HWND dlg, int id) {
  return static_cast<std::uint32_t>(sendDlgItemMessage(dlg, id, BM_GETCHECK, 0, 0));
}

// ---- Visibility, enabling, focus ----

bool showWindow(HWND hwnd, int cmd) {
  // A frame of another process is asked to show itself.
  if (isSharedWindowHandle(hwnd) && !ownWindow(hwnd) && windowThreadId(hwnd) == 0)
    return isWindow(hwnd) && postMessage(hwnd, kFrameShowRequest, static_cast<WPARAM>(cmd), 0);
  // A frame's minimise and restore go to frameShow; otherwise any command but SW_HIDE shows the
  // window. The result is the visibility before the call, and nothing is sent when it stays the
  // same. The other-process branch above instead returns whether the request was posted.
  return onWindow(hwnd, [&](UiWindow& w) -> LRESULT {
           if (w.kind == WindowKind::Frame)
             if (const auto r = detail::frameShow(w, cmd)) return *r;
           const bool was = (w.style & WS_VISIBLE) != 0;
           const bool show = cmd != SW_HIDE;
           if (show == was) return was;
           if (show)
             w.style |= WS_VISIBLE;
           else
             w.style &= ~WS_VISIBLE;
           // Hiding a window that holds or contains the focus clears the thread's focus before
           // WM_SHOWWINDOW is sent.
           if (!show && detail::focusWithin(w.hwnd)) detail::t_focus = 0;
           detail::callProc(w, WM_SHOWWINDOW, show ? 1 : 0, 0);
           detail::notify(w, Change::Visible);
           return was;
         }).value_or(0) != 0;
}

bool isWindowVisible(HWND hwnd) {
  // Visible only when the window and every ancestor reached through parentOf have WS_VISIBLE.
  return onWindow(hwnd, [](UiWindow& w) -> LRESULT {
           for (UiWindow* p = &w; p; p = detail::parentOf(*p))
             if (!(p->style & WS_VISIBLE)) return 0;
           return 1;
         }).value_or(0) != 0;
}

// Returns whether the window was disabled before. Disabling clears the focus only when it is on
// this very window, not on a descendant.
bool enableWindow(HWND hwnd, bool enable) {
  return onWindow(hwnd, [&](UiWindow& w) -> LRESULT {
           const bool wasDisabled = (w.style & WS_DISABLED) != 0;
           if (enable == !wasDisabled) return wasDisabled;
           if (enable)
             w.style &= ~WS_DISABLED;
           else
             w.style |= WS_DISABLED;
           if (!enable && detail::t_focus == w.hwnd) detail::t_focus = 0;
           detail::callProc(w, WM_ENABLE, enable ? 1 : 0, 0);
           detail::notify(w, Change::Enabled);
           return wasDisabled;
         }).value_or(0) != 0;
}

bool isWindowEnabled(HWND hwnd) {
  // Reads this window's own flag only, unlike isEnabledChain.
  return onWindow(hwnd, [](UiWindow& w) -> LRESULT { return (w.style & WS_DISABLED) ? 0 : 1; }).value_or(0) != 0;
}

// Passing 0 clears the focus without sending any message. A handle not of this thread returns 0
// and changes nothing, and focusing the window that already has focus returns it with no messages.
HWND setFocus(HWND hwnd) {
  const HWND old = detail::t_focus;
  if (hwnd == 0) {
    detail::t_focus = 0;
    return old;
  }
  UiWindow* w = ownWindow(hwnd);
  if (!w) return 0;
  if (old == hwnd) return old;
  // Set before the messages, so WM_KILLFOCUS and WM_SETFOCUS handlers already see the new focus.
  detail::t_focus = hwnd;
  if (UiWindow* o = ownWindow(old)) {
    detail::callProc(*o, WM_KILLFOCUS, hwnd, 0);
    detail::notify(*o, Change::Focus);
  }
  // The control's dialog records it in its focus field.
  if (const HWND d = detail::dialogOf(hwnd))
    if (UiWindow* dw = ownWindow(d)) dw->focus = hwnd;
  detail::callProc(*w, WM_SETFOCUS, old, 0);
  if (w->kind == WindowKind::Edit) detail::commandToParent(*w, EN_SETFOCUS);
  detail::notify(*w, Change::Focus);
  return old;
}

// 0 when the remembered window is no longer a window of this thread.
HWND getFocus() { return ownWindow(detail::t_focus) ? detail::t_focus : 0; }

// ---- Geometry ----

bool moveWindow(HWND hwnd, const Rect& rect) {
  return setWindowPos(hwnd, rect.left, rect.top, rect.width(), rect.height(), SWP_NOZORDER);
}

// A move shifts the rectangle and keeps its size, while a size is measured from the new left and
// top, with negatives becoming 0. A frame resized while not minimised gets WM_SIZE through
// frameSized. The show and hide flags are applied afterwards, outside the window's call, and the
// result is false only for a handle that is not a model window.
bool setWindowPos(HWND hwnd, int x, int y, int cx, int cy, std::uint32_t flags) {
  const auto r = onWindow(hwnd, [&](UiWindow& w) -> LRESULT {
    Rect nr = w.rect;
    if (!(flags & SWP_NOMOVE)) {
      nr.right += x - nr.left;
      nr.bottom += y - nr.top;
      nr.left = x;
      nr.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      if (w.kind == WindowKind::ComboBox) {
        // A combo box's height is that of its list; the field keeps its own.
        w.dropHeight = std::max(cy, 0);
        // Example: cy 200 on a combo sets dropHeight to 200 and the rectangle to the closed
        // height.
        cy = kComboClosedHeight;
      }
      nr.right = nr.left + std::max(cx, 0);
      nr.bottom = nr.top + std::max(cy, 0);
    }
    // A combo box is notified even when its rectangle is unchanged, since its drop height may have
    // changed.
    if (!(nr == w.rect) || w.kind == WindowKind::ComboBox) {
      const bool resized = nr.width() != w.rect.width() || nr.height() != w.rect.height();
      w.rect = nr;
      detail::notify(w, Change::Geometry);
      if (resized && w.kind == WindowKind::Frame && !w.minimized) detail::frameSized(w, SIZE_RESTORED);
    }
    return 1;
  });
  if (!r) return false;
  if (flags & SWP_SHOWWINDOW) showWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) showWindow(hwnd, SW_HIDE);
  return true;
}

namespace {

// The offset of a window's client area from its window rectangle.
void clientOffset(const UiWindow& w, int& dx, int& dy) {
  // Only top-level dialogs and frames have a border: kFrame on the left and top, plus the caption
  // height when both caption bits are set, plus the menu bar for a frame that has a menu.
  dx = dy = 0;
  if ((w.kind == WindowKind::Dialog || w.kind == WindowKind::Frame) && !(w.style & WS_CHILD)) {
    dx = kFrame;
    dy = kFrame + ((w.style & WS_CAPTION) == WS_CAPTION ? captionHeight() : 0);
    if (w.kind == WindowKind::Frame && w.menu) dy += menuBarHeight();
  }
}

// A child's rectangle is stored in its parent's client coordinates, so each ancestor's screen
// origin and client offset is added in turn. The climb stops at a top-level window or at a parent
// of another thread.
Rect screenRect(UiWindow& w) {
  Rect r = w.rect;
  if (UiWindow* p = ownWindow(w.parent); p && (w.style & WS_CHILD)) {
    const Rect pr = screenRect(*p);
    int dx, dy;
    clientOffset(*p, dx, dy);
    r.left += pr.left + dx;
    r.right += pr.left + dx;
    r.top += pr.top + dy;
    r.bottom += pr.top + dy;
  }
  return r;
}

}  // namespace

Rect getWindowRect(HWND hwnd) {
  Rect out;
  onWindow(hwnd, [&](UiWindow& w) -> LRESULT {
    out = screenRect(w);
    return 0;
  });
  return out;
}

Rect getClientRect(HWND hwnd) {
  Rect out;
  onWindow(hwnd, [&](UiWindow& w) -> LRESULT {
    int dx, dy;
    clientOffset(w, dx, dy);
    // A border, as clientOffset reports it, also takes kFrame off the right and the bottom; sizes
    // below 0 become 0.
    const bool framed = dx != 0;
    out = {0, 0, std::max(0, w.rect.width() - (framed ? 2 * kFrame : 0)),
           std::max(0, w.rect.height() - dy - (framed ? kFrame : 0))};
    return 0;
  });
  return out;
}

// Offsets r by the window's screen origin plus its client offset; for an unknown handle r comes
// back unchanged.
Rect clientToScreen(HWND hwnd, const Rect& r) {
  Rect out = r;
  onWindow(hwnd, [&](UiWindow& w) -> LRESULT {
    const Rect wr = screenRect(w);
    int dx, dy;
    clientOffset(w, dx, dy);
    out = {r.left + wr.left + dx, r.top + wr.top + dy, r.right + wr.left + dx, r.bottom + wr.top + dy};
    return 0;
  });
  return out;
}

// over defaults to the parent, which for a top-level window is its owner; with neither, the work
// area is the base. Example: a window 400 wide over a base from 0 to 1024 gets x = 312. The result
// is then kept inside the work area, with the left edge winning when the window is wider than the
// area.
bool centerWindow(HWND hwnd, HWND over) {
  if (over == 0) over = getParent(hwnd);
  const Rect area = workArea();
  const Rect base = over ? getWindowRect(over) : area;
  const Rect me = getWindowRect(hwnd);
  int x = base.left + (base.width() - me.width()) / 2;
  int y = base.top + (base.height() - me.height()) / 2;
  x = std::max(area.left, std::min(x, area.right - me.width()));
  y = std::max(area.top, std::min(y, area.bottom - me.height()));
  // A child is placed in its parent's client coordinates.
  if (getWindowLong(hwnd, GWL_STYLE) & WS_CHILD) {
    const HWND p = getParent(hwnd);
    const Rect origin = clientToScreen(p, {0, 0, 0, 0});
    x -= origin.left;
    y -= origin.top;
  }
  return setWindowPos(hwnd, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// ---- Window data ----

LPARAM getWindowLong(HWND hwnd, int index) {
  // DWL_USER reads 0 on anything but a dialog, and unknown indexes and unknown windows also read
  // 0.
  return onWindow(hwnd, [&](UiWindow& w) -> LRESULT {
           switch (index) {
             case GWL_STYLE: return static_cast<LRESULT>(w.style);
             case GWL_EXSTYLE: return static_cast<LRESULT>(w.exStyle);
             case GWL_ID: return w.id;
             case GWL_USERDATA: return w.userData;
             case DWL_USER: return w.kind == WindowKind::Dialog ? w.dlgUser : 0;
             default: return 0;
           }
         }).value_or(0);
}

LPARAM setWindowLong(HWND hwnd, int index, LPARAM value) {
  return onWindow(hwnd, [&](UiWindow& w) -> LRESULT {
           LRESULT old = 0;
           switch (index) {
             // Each changed group is notified once: visibility, enabling, then any other bit as a
             // style change; no window message is sent.
             case GWL_STYLE: {
               old = static_cast<LRESULT>(w.style);
               const auto nv = static_cast<std::uint32_t>(value);
               const std::uint32_t changed = w.style ^ nv;
               w.style = nv;
               if (changed & WS_VISIBLE) detail::notify(w, Change::Visible);
               if (changed & WS_DISABLED) detail::notify(w, Change::Enabled);
               if (changed & ~(WS_VISIBLE | WS_DISABLED)) detail::notify(w, Change::Style);
               return old;
             }
             case GWL_EXSTYLE:
               old = static_cast<LRESULT>(w.exStyle);
               w.exStyle = static_cast<std::uint32_t>(value);
               detail::notify(w, Change::Style);
               return old;
             // A changed id is not notified.
             case GWL_ID:
               old = w.id;
               w.id = static_cast<int>(value);
               return old;
             case GWL_USERDATA:
               old = w.userData;
               w.userData = value;
               return old;
             case DWL_USER:
               if (w.kind != WindowKind::Dialog) return 0;
               old = w.dlgUser;
               w.dlgUser = value;
               return old;
             default: return 0;
           }
         }).value_or(0);
}

// ---- Keys ----

std::int16_t getKeyState(int vk) {
  // A key that is down reads with the high bit set (0x8000); a key that is up or a code out of
  // range reads 0. The state is the calling thread's own.
  if (vk < 0 || vk > 255) return 0;
  return detail::t_keys[vk] ? static_cast<std::int16_t>(0x8000) : 0;
}

void userSetKeyState(int vk, bool down) {
  if (vk >= 0 && vk <= 255) detail::t_keys[vk] = down ? 1 : 0;
}

// ---- What the screen reads ----

std::optional<WindowView> viewWindow(HWND hwnd) {
  // Reads the state directly, so it answers only on the window's own thread and gives nullopt
  // elsewhere.
  UiWindow* w = ownWindow(hwnd);
  if (!w) return std::nullopt;
  WindowView v;
  v.kind = w->kind;
  v.className = w->cls;
  v.id = w->id;
  v.text = w->text;
  v.style = w->style;
  v.exStyle = w->exStyle;
  v.parent = w->parent;
  v.rect = w->rect;
  v.visible = (w->style & WS_VISIBLE) != 0;
  v.enabled = (w->style & WS_DISABLED) == 0;
  v.check = w->check;
  v.selection = w->sel;
  v.itemCount = static_cast<int>(w->items.size());
  // Item texts are copied only for combo and list boxes; list-view items are read one at a time
  // through viewListItem.
  if (w->kind == WindowKind::ComboBox || w->kind == WindowKind::ListBox)
    for (const auto& it : w->items) v.items.push_back(it.text);
  v.columns = w->columns;
  v.rangeMin = w->lo;
  v.rangeMax = w->hi;
  v.position = w->pos;
  v.limit = w->limit;
  v.dropped = w->dropped;
  v.dropHeight = w->dropHeight;
  v.horizontalExtent = w->hExtent;
  v.image = w->image;
  v.imageLists[0] = w->imageLists[0];
  v.imageLists[1] = w->imageLists[1];
  v.buddy = w->buddy;
  v.menu = w->menu;
  v.icons[0] = w->icons[0];
  v.icons[1] = w->icons[1];
  v.minimized = w->minimized;
  return v;
}

// texts holds the item's text followed by its subitems, column by column; nullopt for an index out
// of range.
std::optional<ListItemView> viewListItem(HWND listView, int index) {
  UiWindow* w = ownWindow(listView);
  if (!w || index < 0 || index >= static_cast<int>(w->items.size())) return std::nullopt;
  const auto& it = w->items[static_cast<std::size_t>(index)];
  ListItemView v;
  v.texts.push_back(it.text);
  v.texts.insert(v.texts.end(), it.sub.begin(), it.sub.end());
  v.image = it.image;
  v.selected = (it.state & LVIS_SELECTED) != 0;
  return v;
}

}  // namespace plat
