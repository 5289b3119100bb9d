// The user-action entry points: a person's input and the test script
// driver's steps enter the model here.
#include <algorithm>

#include "ui_model.h"

namespace plat {

using detail::ownWindow;
using detail::UiWindow;

namespace {

// The model window on the calling thread, when it takes input at all.
UiWindow* inputTarget(HWND hwnd) {
  UiWindow* w = ownWindow(hwnd);
  // A window that fails isEnabledChain takes no input, just like a handle that is not in this
  // thread's model.
  if (!w || !detail::isEnabledChain(hwnd)) return nullptr;
  return w;
}

bool validItem(const UiWindow& w, int index) { return index >= 0 && index < static_cast<int>(w.items.size()); }

// Index -1 applies the first state to every item, clearing each selection; the chosen item is then
// both selected and focused.
void selectListViewItem(UiWindow& w, int index) {
  LVITEM clear;
  clear.stateMask = LVIS_SELECTED;
  detail::controlProc(w, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
  LVITEM sel;
  sel.state = sel.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  detail::controlProc(w, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&sel));
}

// An automatic radio button clears the other automatic radio buttons of
// its group: the siblings from the WS_GROUP control before it up to the
// next WS_GROUP control.
void clearRadioGroup(UiWindow& w) {
  UiWindow* p = ownWindow(w.parent);
  if (!p) return;
  const auto& kids = p->children;
  const auto me = std::find(kids.begin(), kids.end(), w.hwnd);
  if (me == kids.end()) return;
  // Walks back to the first control of the group. This is the nearest sibling with WS_GROUP,
  // starting with the button itself, or else the first child.
  auto first = me;
  while (first != kids.begin()) {
    UiWindow* c = ownWindow(*first);
    if (c && (c->style & WS_GROUP)) break;
    --first;
  }
  // Walks forward to the next WS_GROUP sibling, unchecking each other checked automatic radio
  // button. With children A(WS_GROUP) B C D(WS_GROUP), clicking C clears only A and B.
  for (auto it = first; it != kids.end(); ++it) {
    UiWindow* c = ownWindow(*it);
    if (!c) continue;
    if (it != first && (c->style & WS_GROUP)) break;
    if (c != &w && c->kind == WindowKind::Button && (c->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON && c->check)
      detail::controlProc(*c, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

}  // namespace

bool userType(HWND control, std::string_view text) {
  UiWindow* w = inputTarget(control);
  if (!w) return false;
  const bool edit = w->kind == WindowKind::Edit;
  // The low two style bits give the combo type. A drop-down list has no edit part, so it cannot be
  // typed into.
  const bool combo = w->kind == WindowKind::ComboBox && (w->style & 0x3) != CBS_DROPDOWNLIST;
  if (!(edit || combo) || (edit && (w->style & ES_READONLY))) return false;
  // The text is cut to the control's limit. If the result is unchanged, no notification is sent
  // and the call still succeeds.
  std::string t = detail::cutUtf8(text, static_cast<std::size_t>(w->limit));
  if (t == w->text) return true;
  w->text = std::move(t);
  detail::notify(*w, Change::Text);
  detail::commandToParent(*w, edit ? EN_CHANGE : CBN_EDITCHANGE);
  return true;
}

// Sets the selection through the control's own message, then tells the parent just as a person's
// pick would. A list box notifies only with LBS_NOTIFY.
bool userPick(HWND control, int index) {
  UiWindow* w = inputTarget(control);
  if (!w || !validItem(*w, index)) return false;
  switch (w->kind) {
    case WindowKind::ComboBox:
      detail::controlProc(*w, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
      detail::commandToParent(*w, CBN_SELCHANGE);
      return true;
    case WindowKind::ListBox:
      detail::controlProc(*w, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
      if (w->style & LBS_NOTIFY) detail::commandToParent(*w, LBN_SELCHANGE);
      return true;
    case WindowKind::ListView:
      selectListViewItem(*w, index);
      detail::notifyParent(*w, NM_CLICK, index);
      return true;
    default: return false;
  }
}

bool userSelectItems(HWND listView, const std::vector<int>& selected, int focused) {
  UiWindow* w = inputTarget(listView);
  if (!w || w->kind != WindowKind::ListView) return false;
  // Out-of-range indexes in selected are ignored.
  std::vector<bool> want(w->items.size(), false);
  for (const int i : selected)
    if (validItem(*w, i)) want[static_cast<std::size_t>(i)] = true;
  // Those that go first, then those that come: a single-selection list
  // never holds two at once on the way.
  for (const bool on : {false, true}) {
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (want[i] != on) continue;
      // Each step can run owner code that destroys the list or removes items. So the window is
      // looked up again, and the call ends early while still reporting true.
      if (!(w = ownWindow(listView)) || i >= w->items.size()) return true;
      const bool is = (w->items[i].state & LVIS_SELECTED) != 0;
      if (is == on) continue;
      LVITEM st;
      st.stateMask = LVIS_SELECTED;
      st.state = on ? LVIS_SELECTED : 0;
      detail::controlProc(*w, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&st));
    }
  }
  // The focus goes to focused only when it is a valid index.
  if ((w = ownWindow(listView)) && validItem(*w, focused)) {
    LVITEM st;
    st.state = st.stateMask = LVIS_FOCUSED;
    detail::controlProc(*w, LVM_SETITEMSTATE, static_cast<WPARAM>(focused), reinterpret_cast<LPARAM>(&st));
  }
  return true;
}

bool userClick(HWND button) {
  UiWindow* w = inputTarget(button);
  if (!w) return false;
  if (w->kind == WindowKind::Static) {
    // A static takes a click only when it has SS_NOTIFY.
    if (!(w->style & SS_NOTIFY)) return false;
    detail::commandToParent(*w, 0);  // STN_CLICKED
    return true;
  }
  if (w->kind != WindowKind::Button) return false;
  switch (w->style & BS_TYPEMASK) {
    case BS_GROUPBOX: return false;
    case BS_AUTOCHECKBOX:
      detail::controlProc(*w, BM_SETCHECK, w->check ? BST_UNCHECKED : BST_CHECKED, 0);
      break;
    // A three-state box cycles unchecked, checked, indeterminate: a check of 2 goes to (2+1)%3 =
    // 0.
    case BS_AUTO3STATE: detail::controlProc(*w, BM_SETCHECK, (w->check + 1) % 3, 0); break;
    case BS_AUTORADIOBUTTON:
      // The siblings are cleared before this button is checked, so the group never shows two
      // checked at once.
      clearRadioGroup(*w);
      detail::controlProc(*w, BM_SETCHECK, BST_CHECKED, 0);
      break;
    default: break;
  }
  // setFocus may run code that destroys the button, so BN_CLICKED is sent only if the button still
  // exists.
  if (w->style & WS_TABSTOP) setFocus(button);
  if (ownWindow(button)) detail::commandToParent(*w, BN_CLICKED);
  return true;
}

// The item is first picked as userPick would pick it, so the parent hears of the selection change
// before the double-click code.
bool userDoubleClick(HWND control, int index) {
  UiWindow* w = inputTarget(control);
  if (!w || !validItem(*w, index)) return false;
  switch (w->kind) {
    case WindowKind::ListBox:
      if (!userPick(control, index)) return false;
      if ((w = ownWindow(control)) && (w->style & LBS_NOTIFY)) detail::commandToParent(*w, LBN_DBLCLK);
      return true;
    case WindowKind::ListView:
      if (!userPick(control, index)) return false;
      if ((w = ownWindow(control))) detail::notifyParent(*w, NM_DBLCLK, index);
      return true;
    case WindowKind::ComboBox:
      if (!userPick(control, index)) return false;
      if ((w = ownWindow(control))) detail::commandToParent(*w, CBN_DBLCLK);
      return true;
    default: return false;
  }
}

bool userDropDown(HWND combo, bool open) {
  UiWindow* w = inputTarget(combo);
  if (!w || w->kind != WindowKind::ComboBox) return false;
  // Asking for the state the combo is already in does nothing and succeeds.
  if (open == w->dropped) return true;
  // The owner hears of the opening before the list shows, so that it can
  // still size it.
  if (open) detail::commandToParent(*w, CBN_DROPDOWN);
  if (!(w = ownWindow(combo))) return true;
  w->dropped = open;
  detail::notify(*w, Change::Dropped);
  // CBN_CLOSEUP follows the closing, the mirror of CBN_DROPDOWN coming first.
  if (!open) detail::commandToParent(*w, CBN_CLOSEUP);
  return true;
}

// Unlike the other entry points, help reaches a disabled control too; it needs only a model
// window.
bool userHelp(HWND control) {
  UiWindow* w = ownWindow(control);
  if (!w) return false;
  HELPINFO hi;
  hi.iCtrlId = w->id;
  hi.hItemHandle = control;
  detail::callProc(*w, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
  return true;
}

bool userKey(HWND target, int vk) {
  // Target 0 means the focused window.
  if (target == 0) target = getFocus();
  if (!ownWindow(target)) return false;
  const Msg m{target, WM_KEYDOWN, static_cast<WPARAM>(vk), 0, 0};
  HWND outer = 0;
  // The walk goes all the way to the root, so outer ends as the outermost dialog. That dialog gets
  // the first chance at the key through isDialogMessage, for example for Tab or Enter.
  for (UiWindow* w = ownWindow(target); w; w = detail::parentOf(*w))
    if (w->kind == WindowKind::Dialog) outer = w->hwnd;
  if (outer && isDialogMessage(outer, m)) return true;
  dispatchMessage(m);
  return true;
}

bool userSpin(HWND updown, int delta) {
  UiWindow* w = inputTarget(updown);
  if (!w || w->kind != WindowKind::UpDown) return false;
  // Moves by delta from the current 32-bit position; whatever happens at the range ends is left to
  // the control's handling of UDM_SETPOS32.
  const int now = static_cast<int>(detail::controlProc(*w, UDM_GETPOS32, 0, 0));
  detail::controlProc(*w, UDM_SETPOS32, 0, now + delta);
  return true;
}

// Only top-level windows that are not minimised can be placed. Example: a window at 100,100 whose
// client starts at 104,130, asked for a 300x200 client at 200,200. It goes to 196,170 and grows by
// the border it has now.
bool userPlaceWindow(HWND hwnd, const Rect& client) {
  UiWindow* w = ownWindow(hwnd);
  if (!w || (w->style & WS_CHILD) || w->minimized) return false;
  // The edges around the client area stay as the model draws them.
  const Rect outer = getWindowRect(hwnd);
  const Rect origin = clientToScreen(hwnd, {0, 0, 0, 0});
  const Rect now = getClientRect(hwnd);
  const int left = client.left - (origin.left - outer.left);
  const int top = client.top - (origin.top - outer.top);
  return setWindowPos(hwnd, left, top, client.width() + outer.width() - now.width(),
                      client.height() + outer.height() - now.height(), SWP_NOZORDER);
}

// The close goes through the window's proc as WM_CLOSE, so the window's own handling decides; for
// a frame, frameClassProc destroys it.
bool userClose(HWND hwnd) {
  UiWindow* w = ownWindow(hwnd);
  if (!w) return false;
  detail::callProc(*w, WM_CLOSE, 0, 0);
  return true;
}

bool userFocus(HWND control) {
  if (!inputTarget(control)) return false;
  setFocus(control);
  return true;
}

}  // namespace plat
