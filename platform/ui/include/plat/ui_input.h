#pragma once
// A person's input, and what a screen needs to show the model.
//
// The user-action entry points are where input enters the window model:
// the peers (a person at a screen) and the test script driver both call
// them, so both take one path. They run on the window's thread, change the
// control as the action would and raise the notifications the action raises
// (and only those: CBN_SELCHANGE, say, comes from a pick, never from
// CB_SETCURSEL). Each returns false, doing nothing, when the window is not a
// model window of the calling thread, is disabled (itself or a parent), or
// does not take that action (an index out of range, a read-only edit).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/ui.h"

namespace plat {

// Replaces the text of an edit, or of a drop-down combo box's field, as if
// typed: cut at the control's limit; EN_CHANGE (edit) or CBN_EDITCHANGE
// (combo box), unless the text stayed the same.
bool userType(HWND control, std::string_view text);
// Selects entry `index` of a combo box (CBN_SELCHANGE), list box
// (LBN_SELCHANGE with LBS_NOTIFY) or list view (LVN_ITEMCHANGED, then
// NM_CLICK); a list view without LVS_SINGLESEL still selects only the one.
bool userPick(HWND control, int index);
// A person moved a list view's highlight (arrows, Home/End, page keys,
// type-ahead, Ctrl or Shift with keys or the mouse): exactly the entries
// `selected` are selected (LVN_ITEMCHANGED for each entry that changed) and
// `focused` has the focus (-1: left where it is); no click is raised.
// Entries out of range are ignored; with LVS_SINGLESEL only the last one
// named stays selected.
bool userSelectItems(HWND listView, const std::vector<int>& selected, int focused);
// Clicks a button: check boxes and radio buttons of the auto kinds change
// state first (a radio button clears the others of its group); BN_CLICKED.
bool userClick(HWND button);
// Double-clicks entry `index`: LBN_DBLCLK (list box with LBS_NOTIFY, after
// the selection it makes), NM_DBLCLK (list view), CBN_DBLCLK (combo box).
bool userDoubleClick(HWND control, int index);
// Opens (CBN_DROPDOWN) or closes (CBN_CLOSEUP) a combo box's list.
bool userDropDown(HWND combo, bool open);
// Asks for help on a control: WM_HELP with its id to its dialog.
bool userHelp(HWND control);
// A key pressed on the focused window `target` (0: the thread's focus): it
// goes through isDialogMessage of target's dialog.
bool userKey(HWND target, int vk);
// Holds a key down or lets it go (getKeyState reads it).
void userSetKeyState(int vk, bool down);
// The up or down arrow of an up-down control: moves its position by delta
// within its range and sets its buddy's text (UDS_SETBUDDYINT).
bool userSpin(HWND updown, int delta);
// A person moved or resized a top-level window on the screen: `client` is
// where its client area now is, in screen coordinates (the decorations
// around it are the window manager's). The window's rectangle follows as by
// setWindowPos, so a frame whose size changed gets WM_SIZE and fits its
// view; the same place again changes nothing. A disabled window takes it
// too (the window manager moves it anyway); a minimised or child window
// does not.
bool userPlaceWindow(HWND hwnd, const Rect& client);
// The close box of a window: WM_CLOSE.
bool userClose(HWND hwnd);
// Clicking into a control gives it the focus.
bool userFocus(HWND control);
// The right button on entry `index` of a list view (-1: on no entry): the
// entry is selected as a click selects it, then NM_RCLICK to the parent.
bool userRightClick(HWND listView, int index);
// Asks for a context menu from the keyboard on `target` (0: the focus):
// the context-menu key (VK_APPS: a key press, so a list view raises
// LVN_KEYDOWN first) or Shift+F10 (shiftF10); then WM_CONTEXTMENU with
// lParam -1 goes to the target's parent chain, as far as someone takes it.
bool userContextMenuKey(HWND target, bool shiftF10 = false);

// ---- What a screen reads and is told ----

enum class WindowKind { Dialog, Static, Edit, Button, ComboBox, ListBox, ListView, UpDown, Progress, Frame };

struct ColumnView {
  std::string text;
  int width = 0;
  int format = 0;
};

// A window's state. Items are the entries of a combo box or list box; a
// list view's rows are read one at a time (viewListItem).
struct WindowView {
  WindowKind kind = WindowKind::Static;
  std::string className;
  int id = 0;
  std::string text;  // a combo box: its field
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  HWND parent = 0;
  Rect rect;         // relative to the parent's client area (screen for top-level)
  bool visible = false;  // the window's own bit
  bool enabled = true;
  std::uint32_t check = 0;
  int selection = -1;
  int itemCount = 0;
  std::vector<std::string> items;
  std::vector<ColumnView> columns;
  int rangeMin = 0, rangeMax = 100, position = 0;
  int limit = 0;
  bool dropped = false;
  int dropHeight = 0;  // a combo box's list height
  int horizontalExtent = 0;
  HIMAGE image = 0;
  HIMAGELIST imageLists[2] = {0, 0};  // LVSIL_NORMAL, LVSIL_SMALL
  HWND buddy = 0;
  // A frame's menu bar, icons (ICON_SMALL, ICON_BIG) and minimised state.
  std::uint32_t menu = 0;
  std::uint32_t icons[2] = {0, 0};
  bool minimized = false;
};
// The window's state on its own thread; nullopt for any other window.
std::optional<WindowView> viewWindow(HWND hwnd);

struct ListItemView {
  std::vector<std::string> texts;  // the item, then its subitems
  int image = -1;
  bool selected = false;
};
std::optional<ListItemView> viewListItem(HWND listView, int index);

// Every change of a window's state, told to the screen on the window's
// thread right after it happened. `index` names the entry for the item
// changes, else -1.
enum class Change {
  Created, Destroyed, Text, Style, Visible, Enabled, Geometry, Parent, Focus, Check,
  ItemInserted, ItemChanged, ItemRemoved, ItemsCleared, ItemsSorted, Selection, Columns,
  Range, Position, Image, Dropped,
  Raster,  // an owner-drawn control's raster was drawn
  Menu
};
struct WindowChange {
  HWND hwnd = 0;
  Change what = Change::Text;
  int index = -1;
};
class WindowPeers {
 public:
  virtual ~WindowPeers() = default;
  virtual void changed(const WindowChange& change) = 0;
};
// One screen for the process (null: none); returns the previous one. A
// screen installed while windows exist learns of them only as they change.
WindowPeers* setWindowPeers(WindowPeers* peers);

}  // namespace plat
