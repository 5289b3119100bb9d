// The procedures of the model's window classes: what each does with the
// messages the system sends it.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "ui_model.h"

namespace plat::detail {

namespace {

// Returned for out-of-range indices and failed searches by both combo box and list box messages.
constexpr LRESULT kErr = -1;  // CB_ERR, LB_ERR

// Case-insensitive three-way compare, byte by byte through tolower. A string that is a prefix of
// the other sorts first, e.g. "ab" against "ABC" gives -1. Bytes go through unsigned char so
// values above 127 are valid tolower input.
int lowerCmp(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lowerCmp(s.substr(0, prefix.size()), prefix) == 0;
}

// A null text pointer reads as the empty string, so adding a null string inserts an empty item.
const char* textArg(LPARAM lParam) {
  const auto* s = reinterpret_cast<const char*>(lParam);
  return s ? s : "";
}

// WPARAM is unsigned, so an index of -1 wraps to a huge value and fails this test.
bool validIndex(const UiWindow& w, WPARAM index) { return index < w.items.size(); }

// Where a new string goes: the end, or its sorted place.
std::size_t sortedPlace(const UiWindow& w, std::string_view text) {
  // upper_bound places the new string after every case-insensitively equal entry, so duplicates
  // keep their insertion order. For example, items "a", "B", "b" and new "b" gives 3. This assumes
  // the items are already sorted.
  return static_cast<std::size_t>(
      std::upper_bound(w.items.begin(), w.items.end(), text,
                       [](std::string_view t, const UiItem& it) { return lowerCmp(t, it.text) < 0; }) -
      w.items.begin());
}

// Returns the index used. A selection at or after the insertion point moves down one so it still
// names the same item; a selection of -1 stays, since at is never negative.
LRESULT insertString(UiWindow& w, std::size_t at, std::string_view text) {
  UiItem it;
  it.text = std::string(text);
  w.items.insert(w.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(it));
  if (w.sel >= static_cast<int>(at)) ++w.sel;
  notify(w, Change::ItemInserted, static_cast<int>(at));
  return static_cast<LRESULT>(at);
}

// Case-insensitive search: exact compares whole strings, otherwise text must be a prefix of the
// item, so empty text matches the first item checked. An empty list always gives kErr.
LRESULT findString(const UiWindow& w, WPARAM start, std::string_view text, bool exact) {
  const std::size_t n = w.items.size();
  if (n == 0) return kErr;
  // The search starts after `start` and wraps; -1 searches from the top.
  const std::size_t first = (static_cast<LPARAM>(start) < 0 || start >= n) ? 0 : start + 1;
  for (std::size_t k = 0; k < n; ++k) {
    // With 5 items and start 3, i runs 4, 0, 1, 2, 3, so the start item is checked last.
    const std::size_t i = (first + k) % n;
    const bool hit = exact ? lowerCmp(w.items[i].text, text) == 0 : startsWithNoCase(w.items[i].text, text);
    if (hit) return static_cast<LRESULT>(i);
  }
  return kErr;
}

// Expects -1 or a valid index. A combo box's field mirrors the selected entry's text and is
// emptied on -1.
void setSelection(UiWindow& w, int index) {
  w.sel = index;
  if (w.kind == WindowKind::ComboBox)
    w.text = index >= 0 ? w.items[static_cast<std::size_t>(index)].text : std::string();
  notify(w, Change::Selection, index);
}

// Deleting the selected item clears the selection, and deleting one above it shifts it down by
// one. Returns how many items remain.
LRESULT deleteString(UiWindow& w, WPARAM index) {
  if (!validIndex(w, index)) return kErr;
  const int i = static_cast<int>(index);
  w.items.erase(w.items.begin() + i);
  if (w.sel == i)
    w.sel = -1;
  else if (w.sel > i)
    --w.sel;
  notify(w, Change::ItemRemoved, i);
  return static_cast<LRESULT>(w.items.size());
}

void resetContent(UiWindow& w) {
  w.items.clear();
  w.sel = -1;
  // Only a drop-down list loses its field text; a combo with an edit field keeps what was typed.
  // The low two style bits hold the combo type.
  if (w.kind == WindowKind::ComboBox && (w.style & 0x3) == CBS_DROPDOWNLIST) w.text.clear();
  notify(w, Change::ItemsCleared);
}

// Messages combo boxes and list boxes share, by their list box meaning.
LRESULT listMessage(UiWindow& w, std::uint32_t op, WPARAM wParam, LPARAM lParam) {
  // Combo box messages arrive here translated to list box ops, so the sort flag is read from
  // whichever style family the window has.
  const bool sorted = w.kind == WindowKind::ComboBox ? (w.style & CBS_SORT) != 0 : (w.style & LBS_SORT) != 0;
  switch (op) {
    case LB_ADDSTRING: {
      const std::string_view t = textArg(lParam);
      return insertString(w, sorted ? sortedPlace(w, t) : w.items.size(), t);
    }
    case LB_INSERTSTRING: {
      // A negative position such as -1 appends, and a position past the end fails. An explicit
      // insert ignores the sort style.
      const auto at = static_cast<LPARAM>(wParam) < 0 ? w.items.size() : wParam;
      if (at > w.items.size()) return kErr;
      return insertString(w, at, textArg(lParam));
    }
    case LB_DELETESTRING: return deleteString(w, wParam);
    case LB_RESETCONTENT: resetContent(w); return 0;
    case LB_GETCOUNT: return static_cast<LRESULT>(w.items.size());
    case LB_GETCURSEL: return w.sel;
    case LB_SETCURSEL:
      // Clearing with -1 still answers kErr, after the selection is gone.
      if (static_cast<LPARAM>(wParam) == -1) {
        setSelection(w, -1);
        return kErr;  // as Windows answers a cleared selection
      }
      if (!validIndex(w, wParam)) return kErr;
      setSelection(w, static_cast<int>(wParam));
      return static_cast<LRESULT>(wParam);
    case LB_GETTEXT: {
      // The caller sized the buffer from LB_GETTEXTLEN; the message has no size.
      if (!validIndex(w, wParam) || lParam == 0) return kErr;
      const std::string& t = w.items[wParam].text;
      // The terminating null is copied too, so the buffer needs the length plus one bytes.
      std::memcpy(reinterpret_cast<char*>(lParam), t.c_str(), t.size() + 1);
      return static_cast<LRESULT>(t.size());
    }
    case LB_GETTEXTLEN:
      return validIndex(w, wParam) ? static_cast<LRESULT>(w.items[wParam].text.size()) : kErr;
    case LB_FINDSTRING: return findString(w, wParam, textArg(lParam), false);
    case LB_FINDSTRINGEXACT: return findString(w, wParam, textArg(lParam), true);
    case LB_SELECTSTRING: {
      const LRESULT i = findString(w, wParam, textArg(lParam), false);
      if (i != kErr) setSelection(w, static_cast<int>(i));
      return i;
    }
    case LB_GETITEMDATA: return validIndex(w, wParam) ? w.items[wParam].data : kErr;
    case LB_SETITEMDATA:
      if (!validIndex(w, wParam)) return kErr;
      w.items[wParam].data = lParam;
      return 1;
    // List ops with no case here answer 0.
    default: return 0;
  }
}

// Gives each combo message's list box counterpart; 0 tells comboProc to handle the message itself.
std::uint32_t toListOp(std::uint32_t cb) {
  switch (cb) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_SETCURSEL: return LB_SETCURSEL;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    case CB_SELECTSTRING: return LB_SELECTSTRING;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
    default: return 0;
  }
}

bool isDropDownList(const UiWindow& w) { return (w.style & 0x3) == CBS_DROPDOWNLIST; }

// Null text is taken as empty. Edit text and non-list combo text are cut by cutUtf8 to the limit,
// and only an edit then sends EN_CHANGE to its parent. For a drop-down list the text must equal an
// entry ignoring case: that entry is selected, or kErr is returned and nothing changes. Every
// other kind stores the text as given.
LRESULT setText(UiWindow& w, const char* text) {
  std::string t = text ? text : "";
  switch (w.kind) {
    case WindowKind::Edit: {
      t = cutUtf8(t, static_cast<std::size_t>(w.limit));
      w.text = std::move(t);
      notify(w, Change::Text);
      commandToParent(w, EN_CHANGE);
      return 1;
    }
    case WindowKind::ComboBox:
      if (isDropDownList(w)) {
        // The field of a drop-down list only ever shows an entry.
        const LRESULT i = findString(w, static_cast<WPARAM>(-1), t, true);
        if (i == kErr) return kErr;
        setSelection(w, static_cast<int>(i));
        return 1;
      }
      w.text = cutUtf8(t, static_cast<std::size_t>(w.limit));
      notify(w, Change::Text);
      return 1;
    default:
      w.text = std::move(t);
      notify(w, Change::Text);
      return 1;
  }
}

// ---- List views ----

bool singleSel(const UiWindow& w) { return (w.style & LVS_SINGLESEL) != 0; }

// Merges the masked bits: nv = (old & ~mask) | (state & mask), so old 0x3, state 0, mask 0x2 gives
// 0x1. An unchanged state returns with no notice. Newly selecting in a single-select view
// deselects the others, and newly focusing always unfocuses the others, so at most one item holds
// focus. This happens by recursion before this item's state is stored. The parent gets
// LVN_ITEMCHANGED with new and old states on every change.
void setItemState(UiWindow& w, std::size_t i, std::uint32_t state, std::uint32_t mask) {
  UiItem& it = w.items[i];
  const std::uint32_t old = it.state;
  const std::uint32_t nv = (old & ~mask) | (state & mask);
  if (nv == old) return;
  if ((nv & LVIS_SELECTED) && !(old & LVIS_SELECTED) && singleSel(w)) {
    for (std::size_t k = 0; k < w.items.size(); ++k)
      if (k != i && (w.items[k].state & LVIS_SELECTED)) setItemState(w, k, 0, LVIS_SELECTED);
  }
  if ((nv & LVIS_FOCUSED) && !(old & LVIS_FOCUSED)) {
    for (std::size_t k = 0; k < w.items.size(); ++k)
      if (k != i && (w.items[k].state & LVIS_FOCUSED)) setItemState(w, k, 0, LVIS_FOCUSED);
  }
  it.state = nv;
  if ((nv ^ old) & LVIS_SELECTED) notify(w, Change::Selection, static_cast<int>(i));
  notifyParent(w, LVN_ITEMCHANGED, static_cast<int>(i), nv, old);
}

// A sub of 0 or less is the main text. Sub n is stored at sub[n-1], and the vector grows with
// empty strings: setting sub 3 on an item with no subitems leaves sub with size 3.
void setSubText(UiItem& it, int sub, std::string text) {
  if (sub <= 0) {
    it.text = std::move(text);
    return;
  }
  if (it.sub.size() < static_cast<std::size_t>(sub)) it.sub.resize(static_cast<std::size_t>(sub));
  it.sub[static_cast<std::size_t>(sub - 1)] = std::move(text);
}

// A missing subitem reads as one shared static empty string, so the returned reference is valid
// even then.
const std::string& subText(const UiItem& it, int sub) {
  static const std::string kEmpty;
  if (sub <= 0) return it.text;
  return static_cast<std::size_t>(sub) <= it.sub.size() ? it.sub[static_cast<std::size_t>(sub - 1)] : kEmpty;
}

void deleteItem(UiWindow& w, std::size_t i) {
  // The owner frees what the item's data points at.
  notifyParent(w, LVN_DELETEITEM, static_cast<int>(i));
  // The parent is told first, so it can still read the item at i before it is erased.
  w.items.erase(w.items.begin() + static_cast<std::ptrdiff_t>(i));
  notify(w, Change::ItemRemoved, static_cast<int>(i));
}

void deleteAll(UiWindow& w) {
  // A nonzero answer to LVN_DELETEALLITEMS means the parent wants no LVN_DELETEITEM for each item.
  const bool quiet = notifyParent(w, LVN_DELETEALLITEMS, -1) != 0;
  if (!quiet)
    for (std::size_t i = 0; i < w.items.size(); ++i) notifyParent(w, LVN_DELETEITEM, static_cast<int>(i));
  w.items.clear();
  notify(w, Change::ItemsCleared);
}

LRESULT listViewProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // Read once before the switch; the cases that change items use it only before changing them.
  const auto count = static_cast<int>(w.items.size());
  switch (msg) {
    case LVM_INSERTITEM: {
      auto* item = reinterpret_cast<const LVITEM*>(lParam);
      // Only whole items, subitem 0, can be inserted; -1 is the failure answer.
      if (!item || item->iSubItem != 0) return -1;
      UiItem it;
      if (item->mask & LVIF_TEXT) it.text = item->pszText ? item->pszText : "";
      if (item->mask & LVIF_PARAM) it.data = item->lParam;
      if (item->mask & LVIF_IMAGE) it.image = item->iImage;
      // The requested index is clamped to 0..count, so -1 inserts first and a large index appends.
      // A LVS_SORTASCENDING view ignores it and uses the sorted place.
      std::size_t at = static_cast<std::size_t>(std::clamp(item->iItem, 0, count));
      if (w.style & LVS_SORTASCENDING) at = sortedPlace(w, it.text);
      w.items.insert(w.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(it));
      notify(w, Change::ItemInserted, static_cast<int>(at));
      // State is applied after insertion so setItemState can clear other items and the parent
      // hears LVN_ITEMCHANGED with the final index.
      if ((item->mask & LVIF_STATE) && (item->state & item->stateMask))
        setItemState(w, at, item->state, item->stateMask);
      return static_cast<LRESULT>(at);
    }
    case LVM_SETITEM: {
      auto* item = reinterpret_cast<const LVITEM*>(lParam);
      if (!item || item->iItem < 0 || item->iItem >= count) return 0;
      UiItem& it = w.items[static_cast<std::size_t>(item->iItem)];
      // Text may go to any subitem, but param, image and state change only through subitem 0.
      if (item->mask & LVIF_TEXT) setSubText(it, item->iSubItem, item->pszText ? item->pszText : "");
      if (item->iSubItem == 0) {
        if (item->mask & LVIF_PARAM) it.data = item->lParam;
        if (item->mask & LVIF_IMAGE) it.image = item->iImage;
      }
      notify(w, Change::ItemChanged, item->iItem);
      if (item->iSubItem == 0 && (item->mask & LVIF_STATE))
        setItemState(w, static_cast<std::size_t>(item->iItem), item->state, item->stateMask);
      return 1;
    }
    case LVM_SETITEMTEXT: {
      auto* item = reinterpret_cast<const LVITEM*>(lParam);
      if (!item || wParam >= w.items.size()) return 0;
      setSubText(w.items[wParam], item->iSubItem, item->pszText ? item->pszText : "");
      notify(w, Change::ItemChanged, static_cast<int>(wParam));
      return 1;
    }
    case LVM_GETITEM: {
      auto* item = reinterpret_cast<LVITEM*>(lParam);
      if (!item || item->iItem < 0 || item->iItem >= count) return 0;
      const UiItem& it = w.items[static_cast<std::size_t>(item->iItem)];
      if (item->mask & LVIF_TEXT) copyOut(subText(it, item->iSubItem), item->pszText, item->cchTextMax);
      if (item->mask & LVIF_PARAM) item->lParam = it.data;
      if (item->mask & LVIF_IMAGE) item->iImage = it.image;
      // Only the state bits named in stateMask are returned.
      if (item->mask & LVIF_STATE) item->state = it.state & item->stateMask;
      return 1;
    }
    case LVM_GETITEMTEXT: {
      auto* item = reinterpret_cast<LVITEM*>(lParam);
      if (!item || wParam >= w.items.size()) return 0;
      return copyOut(subText(w.items[wParam], item->iSubItem), item->pszText, item->cchTextMax);
    }
    case LVM_GETITEMCOUNT: return count;
    case LVM_DELETEITEM:
      if (wParam >= w.items.size()) return 0;
      deleteItem(w, wParam);
      return 1;
    case LVM_DELETEALLITEMS: deleteAll(w); return 1;
    case LVM_GETNEXTITEM: {
      // Searches forward with no wrap from the item after start, so -1 starts at 0 and 2 starts at
      // 3. With neither flag set, the next item is returned.
      const int start = static_cast<int>(static_cast<LPARAM>(wParam));
      const auto flags = static_cast<std::uint32_t>(lParam);
      for (int i = std::max(start + 1, 0); i < count; ++i) {
        const std::uint32_t st = w.items[static_cast<std::size_t>(i)].state;
        if ((flags & LVNI_SELECTED) && !(st & LVIS_SELECTED)) continue;
        if ((flags & LVNI_FOCUSED) && !(st & LVIS_FOCUSED)) continue;
        return i;
      }
      return -1;
    }
    case LVM_SETITEMSTATE: {
      auto* item = reinterpret_cast<const LVITEM*>(lParam);
      if (!item) return 0;
      // An index of -1 applies the state to every item in turn.
      if (static_cast<LPARAM>(wParam) == -1) {
        for (std::size_t i = 0; i < w.items.size(); ++i) setItemState(w, i, item->state, item->stateMask);
        return 1;
      }
      if (wParam >= w.items.size()) return 0;
      setItemState(w, wParam, item->state, item->stateMask);
      return 1;
    }
    case LVM_GETITEMSTATE:
      return wParam < w.items.size() ? static_cast<LRESULT>(w.items[wParam].state & static_cast<std::uint32_t>(lParam))
                                     : 0;
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(w.items.begin(), w.items.end(), [](const UiItem& it) { return it.state & LVIS_SELECTED; });
    case LVM_FINDITEM: {
      auto* fi = reinterpret_cast<const LVFINDINFO*>(lParam);
      if (!fi) return -1;
      // Starts after wParam with no wrap. An item matches by data or by whole text ignoring case,
      // and with both flags set either match is enough.
      for (int i = std::max(static_cast<int>(static_cast<LPARAM>(wParam)) + 1, 0); i < count; ++i) {
        const UiItem& it = w.items[static_cast<std::size_t>(i)];
        if ((fi->flags & LVFI_PARAM) && it.data == fi->lParam) return i;
        if ((fi->flags & LVFI_STRING) && fi->psz && lowerCmp(it.text, fi->psz) == 0) return i;
      }
      return -1;
    }
    case LVM_SORTITEMS: {
      auto cmp = reinterpret_cast<ListViewCompare>(lParam);
      if (!cmp) return 0;
      const auto sortParam = static_cast<LPARAM>(wParam);
      // The comparator sees each item's data and the caller's wParam. Because state and subitems
      // live in UiItem, they move with their items, and the stable sort keeps equal items in
      // order.
      std::stable_sort(w.items.begin(), w.items.end(),
                       [&](const UiItem& a, const UiItem& b) { return cmp(a.data, b.data, sortParam) < 0; });
      notify(w, Change::ItemsSorted);
      return 1;
    }
    // Nothing scrolls here; the answer only says whether the index exists.
    case LVM_ENSUREVISIBLE: return wParam < w.items.size() ? 1 : 0;
    case LVM_INSERTCOLUMN: {
      auto* col = reinterpret_cast<const LVCOLUMN*>(lParam);
      if (!col) return -1;
      ColumnView c;
      if (col->mask & LVCF_TEXT) c.text = col->pszText ? col->pszText : "";
      if (col->mask & LVCF_WIDTH) c.width = col->cx;
      if (col->mask & LVCF_FMT) c.format = col->fmt;
      // An index past the end appends the column.
      const std::size_t at = std::min<std::size_t>(wParam, w.columns.size());
      w.columns.insert(w.columns.begin() + static_cast<std::ptrdiff_t>(at), std::move(c));
      notify(w, Change::Columns, static_cast<int>(at));
      return static_cast<LRESULT>(at);
    }
    case LVM_DELETECOLUMN:
      if (wParam >= w.columns.size()) return 0;
      w.columns.erase(w.columns.begin() + static_cast<std::ptrdiff_t>(wParam));
      notify(w, Change::Columns, static_cast<int>(wParam));
      return 1;
    case LVM_GETCOLUMN: {
      auto* col = reinterpret_cast<LVCOLUMN*>(lParam);
      if (!col || wParam >= w.columns.size()) return 0;
      const ColumnView& c = w.columns[wParam];
      if (col->mask & LVCF_TEXT) copyOut(c.text, col->pszText, col->cchTextMax);
      if (col->mask & LVCF_WIDTH) col->cx = c.width;
      if (col->mask & LVCF_FMT) col->fmt = c.format;
      return 1;
    }
    case LVM_SETCOLUMNWIDTH:
      if (wParam >= w.columns.size()) return 0;
      w.columns[wParam].width = static_cast<int>(lParam);
      notify(w, Change::Columns, static_cast<int>(wParam));
      return 1;
    case LVM_GETCOLUMNWIDTH: return wParam < w.columns.size() ? w.columns[wParam].width : 0;
    case LVM_SETIMAGELIST: {
      // Only slots 0 and 1 exist; the previous list in the slot is returned.
      if (wParam > 1) return 0;
      const HIMAGELIST old = w.imageLists[wParam];
      w.imageLists[wParam] = static_cast<HIMAGELIST>(lParam);
      notify(w, Change::Image);
      return old;
    }
    case WM_KEYDOWN:
      return listViewKeyDown(w, wParam);
    case LVM_GETITEMRECT:
      return listViewItemRect(w, wParam, lParam);
    case LVM_ARRANGE:
      notify(w, Change::Geometry);
      return 1;
    case WM_DESTROY:
      // Each item's data goes back to the owner that gave it.
      for (std::size_t i = 0; i < w.items.size(); ++i) notifyParent(w, LVN_DELETEITEM, static_cast<int>(i));
      // Cleared after all notices, so every index in them was still valid.
      w.items.clear();
      return 0;
    default: return 0;
  }
}

// ---- Up-down and progress ----

void setBuddyText(UiWindow& w) {
  // Writes the position as decimal text into the buffer through setText, so an edit buddy also
  // sends EN_CHANGE.
  if (!(w.style & UDS_SETBUDDYINT)) return;
  if (UiWindow* b = ownWindow(w.buddy)) setText(*b, std::to_string(w.pos).c_str());
}

LRESULT setPos(UiWindow& w, int pos) {
  const int old = w.pos;
  // Clamped whichever bound is larger: with lo 10, hi 0, a position of 15 becomes 10. The old
  // position is returned.
  w.pos = std::clamp(pos, std::min(w.lo, w.hi), std::max(w.lo, w.hi));
  notify(w, Change::Position);
  if (w.kind == WindowKind::UpDown) setBuddyText(w);
  return old;
}

// With UDS_SETBUDDYINT the buddy's text is read back first. The whole text must parse, so "42"
// under range 0..10 sets 10 while "42x" leaves the position as it was.
int buddyPos(UiWindow& w) {
  if ((w.style & UDS_SETBUDDYINT) == 0) return w.pos;
  UiWindow* b = ownWindow(w.buddy);
  if (!b) return w.pos;
  try {
    std::size_t used = 0;
    const int v = std::stoi(b->text, &used);
    if (used == b->text.size()) w.pos = std::clamp(v, std::min(w.lo, w.hi), std::max(w.lo, w.hi));
  } catch (...) {
    // Not a number: the position stays.
  }
  return w.pos;
}

LRESULT upDownProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case UDM_SETRANGE:
      // The upper limit comes from the low word and the lower limit from the high word, each
      // sign-extended from 16 bits. The position is not clamped to the new range here.
      w.hi = static_cast<std::int16_t>(lParam & 0xFFFF);
      w.lo = static_cast<std::int16_t>((lParam >> 16) & 0xFFFF);
      notify(w, Change::Range);
      return 0;
    case UDM_SETRANGE32:
      w.lo = static_cast<int>(static_cast<LPARAM>(wParam));
      w.hi = static_cast<int>(lParam);
      notify(w, Change::Range);
      return 0;
    case UDM_GETRANGE:
      // Packs the limits back in the same layout: lower limit in the high word, upper in the low.
      return static_cast<LRESULT>((static_cast<std::uint32_t>(w.lo & 0xFFFF) << 16) |
                                  static_cast<std::uint32_t>(w.hi & 0xFFFF));
    case UDM_GETRANGE32:
      if (wParam) *reinterpret_cast<int*>(wParam) = w.lo;
      if (lParam) *reinterpret_cast<int*>(lParam) = w.hi;
      return 0;
    case UDM_SETPOS: return setPos(w, static_cast<std::int16_t>(lParam & 0xFFFF));
    case UDM_SETPOS32: return setPos(w, static_cast<int>(lParam));
    // Only the low 16 bits of the position are returned.
    case UDM_GETPOS: return buddyPos(w) & 0xFFFF;
    case UDM_GETPOS32: return buddyPos(w);
    case UDM_SETBUDDY: {
      const HWND old = w.buddy;
      w.buddy = static_cast<HWND>(wParam);
      setBuddyText(w);
      return old;
    }
    case UDM_GETBUDDY: return w.buddy;
    default: return 0;
  }
}

LRESULT progressProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case PBM_SETRANGE: {
      // The old range is packed as hi in the high word, lo in the low word. The new one is read
      // low word as lo, high word as hi, without sign extension, so 0xFFFF means 65535.
      const LRESULT old = (static_cast<LRESULT>(w.hi & 0xFFFF) << 16) | (w.lo & 0xFFFF);
      w.lo = static_cast<int>(lParam & 0xFFFF);
      w.hi = static_cast<int>((lParam >> 16) & 0xFFFF);
      // Unlike the up-down control, the position is pulled into the new range at once.
      w.pos = std::clamp(w.pos, std::min(w.lo, w.hi), std::max(w.lo, w.hi));
      notify(w, Change::Range);
      return old;
    }
    case PBM_SETRANGE32:
      w.lo = static_cast<int>(static_cast<LPARAM>(wParam));
      w.hi = static_cast<int>(lParam);
      w.pos = std::clamp(w.pos, std::min(w.lo, w.hi), std::max(w.lo, w.hi));
      notify(w, Change::Range);
      return 0;
    // A nonzero wParam asks for the low limit, zero for the high one.
    case PBM_GETRANGE: return wParam ? w.lo : w.hi;
    case PBM_SETPOS: return setPos(w, static_cast<int>(static_cast<LPARAM>(wParam)));
    case PBM_DELTAPOS: return setPos(w, w.pos + static_cast<int>(static_cast<LPARAM>(wParam)));
    case PBM_SETSTEP: {
      const int old = w.step;
      w.step = static_cast<int>(static_cast<LPARAM>(wParam));
      return old;
    }
    case PBM_STEPIT: {
      // Stepping past the end starts again at the beginning.
      int next = w.pos + w.step;
      // With lo 0, hi 100, step 10 and position 95, next is 105 and wraps to 5. Only the upper end
      // wraps; going below the minimum is clamped by setPos.
      if (next > std::max(w.lo, w.hi)) next = std::min(w.lo, w.hi) + (next - std::max(w.lo, w.hi));
      return setPos(w, next);
    }
    case PBM_GETPOS: return w.pos;
    default: return 0;
  }
}

LRESULT buttonProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case BM_GETCHECK: return w.check;
    case BM_SETCHECK:
      // Notifies only when the check actually changes.
      if (w.check != static_cast<std::uint32_t>(wParam)) {
        w.check = static_cast<std::uint32_t>(wParam);
        notify(w, Change::Check);
      }
      return 0;
    // Only the check state is modeled, so it doubles as the button state.
    case BM_GETSTATE: return w.check;
    case BM_SETSTYLE: {
      // The high 16 style bits stay and the low word is replaced by the new button style.
      w.style = (w.style & 0xFFFF0000u) | static_cast<std::uint32_t>(wParam & 0xFFFF);
      notify(w, Change::Style);
      return 0;
    }
    case BM_CLICK: userClick(w.hwnd); return 0;
    default: return 0;
  }
}

LRESULT staticProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case STM_SETICON:
    case STM_SETIMAGE: {
      const HIMAGE old = w.image;
      // STM_SETICON carries the handle in wParam and STM_SETIMAGE in lParam; both return the
      // previous one.
      w.image = static_cast<HIMAGE>(msg == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
      notify(w, Change::Image);
      return old;
    }
    case STM_GETICON:
    case STM_GETIMAGE: return w.image;
    default: return 0;
  }
}

LRESULT editProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case EM_LIMITTEXT:
      // 0 means as much as an edit takes.
      w.limit = wParam == 0 || wParam > 0x7FFFFFFE ? 0x7FFFFFFE : static_cast<int>(wParam);
      return 0;
    case EM_GETLIMITTEXT: return w.limit;
    case EM_SETREADONLY:
      if (wParam)
        w.style |= ES_READONLY;
      else
        w.style &= ~ES_READONLY;
      notify(w, Change::Style);
      return 1;
    case EM_SETPASSWORDCHAR:
      if (wParam)
        w.style |= ES_PASSWORD;
      else
        w.style &= ~ES_PASSWORD;
      notify(w, Change::Style);
      return 0;
    case EM_SETSEL:
    // Selections inside the text are not modeled; both messages answer 0.
    case EM_GETSEL: return 0;
    default: return 0;
  }
}

LRESULT comboProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // Combo messages with a list box counterpart go through listMessage; the rest are handled below.
  if (const std::uint32_t op = toListOp(msg)) {
    const LRESULT r = listMessage(w, op, wParam, lParam);
    return r;
  }
  switch (msg) {
    case CB_LIMITTEXT:
      // 0 means the largest limit, and larger requests are capped at 0x7FFFFFFE.
      w.limit = wParam == 0 ? 0x7FFFFFFE : static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE));
      return 1;
    case CB_SHOWDROPDOWN:
      if (w.dropped != (wParam != 0)) {
        w.dropped = wParam != 0;
        notify(w, Change::Dropped);
      }
      return 1;
    case CB_GETDROPPEDSTATE: return w.dropped ? 1 : 0;
    case CB_GETITEMHEIGHT:
      // -1 asks for the selection field's height; any other value asks for a list item's height.
      return static_cast<LPARAM>(wParam) == -1 ? kComboClosedHeight - 6 : kDialogFont.height + 2;
    case CB_GETDROPPEDCONTROLRECT: {
      auto* r = reinterpret_cast<Rect*>(lParam);
      if (!r) return 0;
      const Rect s = getWindowRect(w.hwnd);
      *r = {s.left, s.top, s.right, s.top + w.dropHeight};
      return 1;
    }
    case CB_GETEDITSEL:
    case CB_SETEDITSEL: return 0;
    default: return 0;
  }
}

LRESULT listBoxProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case LB_SETHORIZONTALEXTENT:
      w.hExtent = static_cast<int>(wParam);
      notify(w, Change::Geometry);
      return 0;
    case LB_GETHORIZONTALEXTENT: return w.hExtent;
    // Everything else is read as a shared list message, and unknown ones answer 0.
    default: return listMessage(w, msg, wParam, lParam);
  }
}

}  // namespace

// Picks the class procedure by window kind. Dialogs and frames have no control messages and answer
// 0.
LRESULT controlProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  switch (w.kind) {
    case WindowKind::Static: return staticProc(w, msg, wParam, lParam);
    case WindowKind::Edit: return editProc(w, msg, wParam, lParam);
    case WindowKind::Button: return buttonProc(w, msg, wParam, lParam);
    case WindowKind::ComboBox: return comboProc(w, msg, wParam, lParam);
    case WindowKind::ListBox: return listBoxProc(w, msg, wParam, lParam);
    case WindowKind::ListView: return listViewProc(w, msg, wParam, lParam);
    case WindowKind::UpDown: return upDownProc(w, msg, wParam, lParam);
    case WindowKind::Progress: return progressProc(w, msg, wParam, lParam);
    case WindowKind::Dialog:
    case WindowKind::Frame:
      return 0;
  }
  return 0;
}

// Messages common to every kind are served first; the rest go to the dialog, frame or control
// procedure.
LRESULT classProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT: return setText(w, reinterpret_cast<const char*>(lParam));
    case WM_GETTEXT: {
      // A null buffer or zero size answers 0 without writing anything.
      if (lParam == 0 || wParam == 0) return 0;
      return copyOut(w.text, reinterpret_cast<char*>(lParam), static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFF)));
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w.text.size());
    case WM_SETFONT:
      w.font = wParam;
      return 0;
    case WM_GETFONT: return static_cast<LRESULT>(w.font);
    case WM_HELP:
      // Unhandled help goes up to the parent, as far as someone takes it.
      if (UiWindow* p = parentOf(w); p && !w.destroying) return callProc(*p, msg, wParam, lParam);
      return 0;
    default: break;
  }
  if (w.kind == WindowKind::Dialog) return dialogClassProc(w, msg, wParam, lParam);
  if (w.kind == WindowKind::Frame) return frameClassProc(w, msg, wParam, lParam);
  return controlProc(w, msg, wParam, lParam);
}

}  // namespace plat::detail
