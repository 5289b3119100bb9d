#pragma once
// Menus of the window model: a menu is a list of items (a command with its
// id, a separator, or a pop-up that is a menu of its own), named by a
// handle. Menus are loaded from a module's resource script (its MENU
// blocks); a frame shows one as its menu bar, and trackPopupMenu opens a
// pop-up as a context menu.
//
// Before a pop-up opens, its owner gets WM_INITMENUPOPUP (wParam the
// pop-up's handle, lParam its position in the menu above it) and may enable,
// check and remove items; only then does the screen show it. A chosen item
// reaches the owner as WM_COMMAND (the id in the low word, 0 in the high
// word, lParam 0), but only while the item is there and enabled, with every
// pop-up above it: a greyed or removed item's command is never delivered,
// whoever chose it.
//
// Threads: menus may be read and changed from any thread (one lock guards
// them all). The user-action entry points below run on the owner's thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/resource.h"
#include "plat/ui.h"

namespace plat {

using HMENU = std::uint32_t;

// Menu `id` of the module's resource script as a new menu (the caller
// destroys it); 0 when there is none.
HMENU loadMenu(HMODULE module, std::uint32_t id);
// A menu from items as the resource script gives them.
HMENU loadMenuIndirect(const std::vector<MenuItem>& items);
// Destroys the menu and the pop-ups it holds; false for an unknown handle.
bool destroyMenu(HMENU menu);
bool isMenu(HMENU menu);

// The pop-up at position `pos`; 0 when that item is none.
HMENU getSubMenu(HMENU menu, int pos);
// The command id at `pos`; 0xFFFFFFFF for a pop-up or a position out of
// range, 0 for a separator.
std::uint32_t getMenuItemID(HMENU menu, int pos);
// -1 for an unknown handle.
int getMenuItemCount(HMENU menu);

// `item` is a command id (MF_BYCOMMAND, searched through the pop-ups too)
// or a position (MF_BYPOSITION). enableMenuItem takes MF_ENABLED,
// MF_GRAYED or MF_DISABLED and returns the item's former state (one of
// those); checkMenuItem takes MF_CHECKED or MF_UNCHECKED and returns the
// former one. Both return 0xFFFFFFFF when there is no such item.
std::uint32_t enableMenuItem(HMENU menu, std::uint32_t item, std::uint32_t flags);
std::uint32_t checkMenuItem(HMENU menu, std::uint32_t item, std::uint32_t flags);
// Takes the item out; a pop-up taken out is not destroyed.
bool removeMenu(HMENU menu, std::uint32_t item, std::uint32_t flags);
// MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP and MF_SEPARATOR bits;
// 0xFFFFFFFF when there is no such item.
std::uint32_t getMenuState(HMENU menu, std::uint32_t item, std::uint32_t flags);
// The item's text with its '&' mnemonic; empty when none.
std::string getMenuString(HMENU menu, std::uint32_t item, std::uint32_t flags);

// Opens `popup` as a context menu at the screen point (x, y), owned by the
// model window `owner` of the calling thread: WM_INITMENUPOPUP to the
// owner, then it stays open, serving the thread's messages (and the test
// script's steps), until an item is chosen or the menu is dismissed. A
// chosen item's WM_COMMAND reaches the owner before this returns; with
// TPM_RETURNCMD the id is returned instead and nothing is sent. Returns
// nonzero when an item was chosen (its id with TPM_RETURNCMD), 0 when the
// menu was dismissed or could not open. WM_QUIT dismisses it and is posted
// again for the loop outside.
std::uint32_t trackPopupMenu(HMENU popup, std::uint32_t flags, int x, int y, HWND owner);

// ---- User actions (a person at the screen, the script driver) ----

// A pop-up of `owner`'s menu is about to open: WM_INITMENUPOPUP to the
// owner. False when the owner is no enabled model window of this thread.
bool userOpenMenuPopup(HWND owner, HMENU popup, int index);
// Chooses command `id`: from the open context menu of this thread when
// there is one (which then closes), else from the owner's menu bar. False,
// and nothing is sent, when the item is not there or it, or a pop-up above
// it, is greyed or disabled.
bool userChooseMenuItem(HWND owner, std::uint32_t id);
// Dismisses the open context menu without a choice.
bool userCancelMenu();

// ---- What a screen reads ----

struct MenuItemView {
  std::string text;  // with its '&' mnemonic
  std::uint32_t id = 0;
  HMENU popup = 0;
  bool separator = false;
  bool enabled = true;
  bool checked = false;
};
std::optional<std::vector<MenuItemView>> viewMenu(HMENU menu);

// The context menu open on the calling thread.
struct TrackedMenu {
  HMENU menu = 0;
  HWND owner = 0;
  int x = 0, y = 0;
  std::uint32_t flags = 0;
};
std::optional<TrackedMenu> trackedMenu();
// The screen is told of the open context menu and its end through the
// owner's Change::Menu; of a frame's menu bar (set, or an item on it
// changed) through the frame's.

}  // namespace plat
