// What a list view does with keys and the right button, and where its
// items are: the entry points a context menu is asked for through, and the
// item rectangles a context menu is placed by.
#include <algorithm>

#include "ui_model.h"

namespace plat {

using detail::ownWindow;
using detail::UiWindow;

namespace {

// Item cells: a large-icon view fills rows of fixed cells left to right;
// the other modes put one item a row (under the header in report mode).
constexpr int kIconCellWidth = 76;
constexpr int kIconCellHeight = 64;
constexpr int kIconSize = 32;
constexpr int kSmallIconSize = 16;
constexpr int kRowHeight = 17;
constexpr int kHeaderHeight = 20;

void selectOnlyItem(UiWindow& w, int index) {
  LVITEM clear;
  clear.stateMask = LVIS_SELECTED;
  detail::controlProc(w, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
  LVITEM sel;
  sel.state = sel.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  detail::controlProc(w, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&sel));
}

}  // namespace

namespace detail {

LRESULT listViewKeyDown(UiWindow& w, WPARAM vk) {
  UiWindow* p = ownWindow(w.parent);
  if (!p) return 0;
  NMLVKEYDOWN nm;
  nm.hdr = {w.hwnd, static_cast<std::uintptr_t>(w.id), LVN_KEYDOWN};
  nm.wVKey = static_cast<std::uint16_t>(vk);
  callProc(*p, WM_NOTIFY, static_cast<WPARAM>(w.id), reinterpret_cast<LPARAM>(&nm));
  return 0;
}

LRESULT listViewItemRect(UiWindow& w, WPARAM index, LPARAM rect) {
  auto* r = reinterpret_cast<Rect*>(rect);
  if (!r || index >= w.items.size()) return 0;
  const int part = r->left;
  const int i = static_cast<int>(index);
  const std::string& text = w.items[index].text;
  const std::uint32_t mode = w.style & LVS_TYPEMASK;
  if (mode == LVS_ICON) {
    const int perRow = std::max(1, w.rect.width() / kIconCellWidth);
    const int x = (i % perRow) * kIconCellWidth;
    const int y = (i / perRow) * kIconCellHeight;
    const int labelTop = y + kIconSize + 4;
    const Rect icon{x + (kIconCellWidth - kIconSize) / 2, y + 2, x + (kIconCellWidth + kIconSize) / 2,
                    y + 2 + kIconSize};
    const Rect label{x, labelTop, x + kIconCellWidth, labelTop + textHeight(text)};
    *r = part == LVIR_ICON ? icon : part == LVIR_LABEL ? label : Rect{x, y, x + kIconCellWidth, label.bottom};
    return 1;
  }
  const int top = (mode == LVS_REPORT && !(w.style & LVS_NOCOLUMNHEADER) ? kHeaderHeight : 0) + i * kRowHeight;
  const int labelLeft = kSmallIconSize + 4;
  const int labelRight = mode == LVS_REPORT && !w.columns.empty() ? std::max(labelLeft, w.columns[0].width)
                                                                  : labelLeft + textWidth(text) + 4;
  const Rect icon{2, top, 2 + kSmallIconSize, top + kSmallIconSize};
  const Rect label{labelLeft, top, labelRight, top + kRowHeight};
  *r = part == LVIR_ICON ? icon : part == LVIR_LABEL ? label : Rect{0, top, labelRight, top + kRowHeight};
  return 1;
}

}  // namespace detail

bool userRightClick(HWND listView, int index) {
  UiWindow* w = ownWindow(listView);
  if (!w || w->kind != WindowKind::ListView || !detail::isEnabledChain(listView)) return false;
  if (index >= static_cast<int>(w->items.size())) return false;
  // The button selects what it presses on, unless that is already selected
  // (a selection of several stays for the menu to act on).
  if (index >= 0 && !(w->items[static_cast<std::size_t>(index)].state & LVIS_SELECTED)) selectOnlyItem(*w, index);
  if (!(w = ownWindow(listView))) return true;
  detail::notifyParent(*w, NM_RCLICK, index);
  return true;
}

bool userContextMenuKey(HWND target, bool shiftF10) {
  if (target == 0) target = getFocus();
  if (!ownWindow(target) || !detail::isEnabledChain(target)) return false;
  if (!shiftF10) userKey(target, VK_APPS);
  for (UiWindow* w = ownWindow(target); w; w = detail::parentOf(*w))
    if (detail::callProc(*w, WM_CONTEXTMENU, target, -1) != 0) break;
  return true;
}

}  // namespace plat
