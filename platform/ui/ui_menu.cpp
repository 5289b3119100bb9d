// Menus: the table of them, their items, the context menu a thread has
// open, and the choice of an item, which is checked against the menu as it
// is when the choice arrives.
#include "plat/ui_menu.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "plat/thread.h"
#include "plat/ui_frame.h"
#include "ui_model.h"

namespace plat {

namespace {

// One item of a menu: a command (id), a pop-up (popup set) or a separator.
struct MenuEntry {
  std::string text;
  std::uint32_t id = 0;
  HMENU popup = 0;
  bool separator = false;
  std::uint32_t state = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED
};

struct MenuData {
  std::vector<MenuEntry> items;
};

// Guards g_menus and g_nextMenu. The tracked context menu is per thread and needs no lock.
std::mutex g_menuMu;
std::unordered_map<HMENU, MenuData> g_menus;
// Handles are handed out in order from this counter and never given out twice.
HMENU g_nextMenu = 0x20000;

// The open context menu of this thread.
struct Tracked {
  // The menu, owner, position and flags trackPopupMenu was called with.
  TrackedMenu view;
  bool open = false;
  std::uint32_t chosen = 0;
};
// Points at the Tracked on trackPopupMenu's stack, so it is valid only while that call runs. The
// previous value is put back on the way out.
thread_local Tracked* t_tracked = nullptr;

// Returned by the lookups for a missing item, and distinct from the 0 id a separator reports.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Pop-up items are built recursively into their own entries in g_menus. An item with no text, no
// id and no pop-up becomes a separator.
HMENU build(const std::vector<MenuItem>& items) {
  // Called with the lock held.
  const HMENU h = g_nextMenu++;
  MenuData data;
  for (const MenuItem& it : items) {
    MenuEntry e;
    e.text = it.text;
    e.id = it.id;
    e.separator = !it.popup && it.text.empty() && it.id == 0;
    if (it.grayed) e.state |= MF_GRAYED;
    if (it.checked) e.state |= MF_CHECKED;
    if (it.popup) e.popup = build(it.items);
    data.items.push_back(std::move(e));
  }
  g_menus[h] = std::move(data);
  return h;
}

void destroyLocked(HMENU h) {
  const auto it = g_menus.find(h);
  if (it == g_menus.end()) return;
  // The items are moved out and the entry erased before recursing, so no iterator into g_menus is
  // held while inner menus are erased.
  const std::vector<MenuEntry> items = std::move(it->second.items);
  g_menus.erase(it);
  for (const MenuEntry& e : items)
    if (e.popup) destroyLocked(e.popup);
}

// The item: by position in `menu`, or by command anywhere below it. *owner
// gets the menu that holds it.
MenuEntry* findLocked(HMENU menu, std::uint32_t item, std::uint32_t flags, HMENU* owner = nullptr, int depth = 0) {
  const auto it = g_menus.find(menu);
  // Depth is capped at 16, so a menu that holds itself cannot recurse forever.
  if (it == g_menus.end() || depth > 16) return nullptr;
  auto& items = it->second.items;
  // By position, only the given menu is searched. By command, pop-ups are searched in item order
  // and the first match wins.
  if (flags & MF_BYPOSITION) {
    if (item >= items.size()) return nullptr;
    if (owner) *owner = menu;
    return &items[item];
  }
  for (MenuEntry& e : items) {
    if (!e.popup && !e.separator && e.id == item) {
      if (owner) *owner = menu;
      return &e;
    }
    if (e.popup)
      if (MenuEntry* inner = findLocked(e.popup, item, flags, owner, depth + 1)) return inner;
  }
  return nullptr;
}

// Whether command `id` can be chosen in `menu`: there, and neither it nor a
// pop-up above it greyed or disabled.
bool choosableLocked(HMENU menu, std::uint32_t id, int depth = 0) {
  const auto it = g_menus.find(menu);
  if (it == g_menus.end() || depth > 16) return false;
  for (const MenuEntry& e : it->second.items) {
    // A greyed or disabled pop-up hides every command beneath it, even commands that are
    // themselves enabled.
    const bool usable = (e.state & (MF_GRAYED | MF_DISABLED)) == 0;
    if (!e.popup && !e.separator && e.id == id) return usable;
    if (e.popup && usable && choosableLocked(e.popup, id, depth + 1)) return true;
  }
  return false;
}

bool containsLocked(HMENU menu, HMENU inner, int depth = 0) {
  // Also true when inner is any pop-up nested below menu.
  if (menu == inner) return true;
  const auto it = g_menus.find(menu);
  if (it == g_menus.end() || depth > 16) return false;
  for (const MenuEntry& e : it->second.items)
    if (e.popup && containsLocked(e.popup, inner, depth + 1)) return true;
  return false;
}

// Tells the screen: the frames of this thread whose bar holds the menu.
void changed(HMENU menu) {
  // The lock is taken inside the callback, once per frame, after menuChanged has copied out the
  // frame list and released its own lock.
  detail::menuChanged([menu](HMENU bar) {
    std::lock_guard<std::mutex> g(g_menuMu);
    return containsLocked(bar, menu);
  });
}

bool sendCommand(HWND owner, std::uint32_t id) {
  detail::UiWindow* w = detail::ownWindow(owner);
  if (!w) return false;
  // Only the low 16 bits of the id are sent, in WPARAM with a zero notification code.
  detail::callProc(*w, WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF), 0);
  return true;
}

}  // namespace

HMENU loadMenuIndirect(const std::vector<MenuItem>& items) {
  std::lock_guard<std::mutex> g(g_menuMu);
  return build(items);
}

HMENU loadMenu(HMODULE module, std::uint32_t id) {
  const auto res = moduleResources(module);
  if (!res) return 0;
  const auto it = res->menus.find(id);
  if (it == res->menus.end()) return 0;
  return loadMenuIndirect(it->second);
}

// The whole tree is freed under the lock, and frames are told only after it is released.
bool destroyMenu(HMENU menu) {
  {
    std::lock_guard<std::mutex> g(g_menuMu);
    if (!g_menus.count(menu)) return false;
    destroyLocked(menu);
  }
  detail::menuDestroyed(menu);
  return true;
}

bool isMenu(HMENU menu) {
  std::lock_guard<std::mutex> g(g_menuMu);
  return g_menus.count(menu) != 0;
}

HMENU getSubMenu(HMENU menu, int pos) {
  std::lock_guard<std::mutex> g(g_menuMu);
  if (pos < 0) return 0;
  const MenuEntry* e = findLocked(menu, static_cast<std::uint32_t>(pos), MF_BYPOSITION);
  return e ? e->popup : 0;
}

std::uint32_t getMenuItemID(HMENU menu, int pos) {
  std::lock_guard<std::mutex> g(g_menuMu);
  if (pos < 0) return kNone;
  const MenuEntry* e = findLocked(menu, static_cast<std::uint32_t>(pos), MF_BYPOSITION);
  // A pop-up has no command id, so it reports kNone; a separator reports 0.
  if (!e || e->popup) return kNone;
  return e->separator ? 0 : e->id;
}

int getMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> g(g_menuMu);
  const auto it = g_menus.find(menu);
  return it == g_menus.end() ? -1 : static_cast<int>(it->second.items.size());
}

// flags both selects the item (MF_BYPOSITION or by command) and gives the new grey and disabled
// bits. The old bits are returned, or kNone if the item is missing. Frames are told only when the
// bits change, and only after the lock is released.
std::uint32_t enableMenuItem(HMENU menu, std::uint32_t item, std::uint32_t flags) {
  std::uint32_t old;
  {
    std::lock_guard<std::mutex> g(g_menuMu);
    MenuEntry* e = findLocked(menu, item, flags);
    if (!e) return kNone;
    old = e->state & (MF_GRAYED | MF_DISABLED);
    e->state = (e->state & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    if (old == (e->state & (MF_GRAYED | MF_DISABLED))) return old;
  }
  changed(menu);
  return old;
}

// Follows the same pattern as enableMenuItem, but for MF_CHECKED alone.
std::uint32_t checkMenuItem(HMENU menu, std::uint32_t item, std::uint32_t flags) {
  std::uint32_t old;
  {
    std::lock_guard<std::mutex> g(g_menuMu);
    MenuEntry* e = findLocked(menu, item, flags);
    if (!e) return kNone;
    old = e->state & MF_CHECKED;
    e->state = (e->state & ~MF_CHECKED) | (flags & MF_CHECKED);
    if (old == (e->state & MF_CHECKED)) return old;
  }
  changed(menu);
  return old;
}

bool removeMenu(HMENU menu, std::uint32_t item, std::uint32_t flags) {
  {
    std::lock_guard<std::mutex> g(g_menuMu);
    HMENU holder = 0;
    MenuEntry* e = findLocked(menu, item, flags, &holder);
    if (!e) return false;
    // The entry is erased from the menu that holds it, which, when found by command, may be a
    // pop-up below menu.
    auto& items = g_menus[holder].items;
    items.erase(items.begin() + (e - items.data()));
  }
  changed(menu);
  return true;
}

std::uint32_t getMenuState(HMENU menu, std::uint32_t item, std::uint32_t flags) {
  std::lock_guard<std::mutex> g(g_menuMu);
  const MenuEntry* e = findLocked(menu, item, flags);
  if (!e) return kNone;
  // Combines the item's own flags with MF_POPUP or MF_SEPARATOR for its kind.
  return e->state | (e->popup ? MF_POPUP : 0) | (e->separator ? MF_SEPARATOR : 0);
}

std::string getMenuString(HMENU menu, std::uint32_t item, std::uint32_t flags) {
  std::lock_guard<std::mutex> g(g_menuMu);
  const MenuEntry* e = findLocked(menu, item, flags);
  return e ? e->text : std::string();
}

std::optional<std::vector<MenuItemView>> viewMenu(HMENU menu) {
  std::lock_guard<std::mutex> g(g_menuMu);
  const auto it = g_menus.find(menu);
  if (it == g_menus.end()) return std::nullopt;
  std::vector<MenuItemView> out;
  for (const MenuEntry& e : it->second.items) {
    MenuItemView v;
    v.text = e.text;
    v.id = e.id;
    v.popup = e.popup;
    v.separator = e.separator;
    v.enabled = (e.state & (MF_GRAYED | MF_DISABLED)) == 0;
    v.checked = (e.state & MF_CHECKED) != 0;
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<TrackedMenu> trackedMenu() {
  // Empty once the menu has been chosen from or cancelled, or when none was opened on this thread.
  if (!t_tracked || !t_tracked->open) return std::nullopt;
  return t_tracked->view;
}

// Lets the owner fill or adjust the pop-up before it shows; the low 16 bits of index go in LPARAM.
bool userOpenMenuPopup(HWND owner, HMENU popup, int index) {
  detail::UiWindow* w = detail::ownWindow(owner);
  if (!w || !detail::isEnabledChain(owner) || !isMenu(popup)) return false;
  detail::callProc(*w, WM_INITMENUPOPUP, static_cast<WPARAM>(popup), static_cast<LPARAM>(index & 0xFFFF));
  return true;
}

bool userChooseMenuItem(HWND owner, std::uint32_t id) {
  // While a context menu is open on this thread, the choice goes to it. owner must be 0 or that
  // menu's owner, and the command must still be choosable. The menu then closes and its loop is
  // woken.
  if (t_tracked && t_tracked->open) {
    if (owner != 0 && owner != t_tracked->view.owner) return false;
    {
      std::lock_guard<std::mutex> g(g_menuMu);
      if (!choosableLocked(t_tracked->view.menu, id)) return false;
    }
    t_tracked->chosen = id;
    t_tracked->open = false;
    detail::wakeModalLoop(t_tracked->view.owner);
    return true;
  }
  // With no menu open, the command is checked against the owner's menu bar and sent as WM_COMMAND.
  if (!detail::ownWindow(owner) || !detail::isEnabledChain(owner)) return false;
  const HMENU bar = getMenu(owner);
  {
    std::lock_guard<std::mutex> g(g_menuMu);
    if (!bar || !choosableLocked(bar, id)) return false;
  }
  return sendCommand(owner, id);
}

bool userCancelMenu() {
  if (!t_tracked || !t_tracked->open) return false;
  t_tracked->open = false;
  detail::wakeModalLoop(t_tracked->view.owner);
  return true;
}

std::uint32_t trackPopupMenu(HMENU popup, std::uint32_t flags, int x, int y, HWND owner) {
  // Returns 0 when nothing is chosen, when the owner or menu is gone, or when a menu is already
  // open on this thread. With TPM_RETURNCMD it returns the chosen id; otherwise it sends the
  // command and returns 1.
  if (!detail::ownWindow(owner) || !isMenu(popup) || (t_tracked && t_tracked->open)) return 0;
  Tracked tracked;
  tracked.view = {popup, owner, x, y, flags};
  Tracked* outer = t_tracked;
  // The thread pointer gives userChooseMenuItem and userCancelMenu on this thread access to the
  // local Tracked during the loop.
  t_tracked = &tracked;
  if (!(flags & TPM_NONOTIFY)) userOpenMenuPopup(owner, popup, 0);
  // WM_INITMENUPOPUP may have destroyed the menu or the owner; in that case the loop is skipped.
  tracked.open = isMenu(popup) && detail::ownWindow(owner) != nullptr;
  if (tracked.open) {
    if (detail::UiWindow* w = detail::ownWindow(owner)) detail::notify(*w, Change::Menu);
    const bool quit = detail::runMenuLoop(owner, [&tracked] { return !tracked.open; });
    tracked.open = false;
    // A WM_QUIT during the menu discards any choice; runMenuLoop has already posted the quit
    // again.
    if (quit) tracked.chosen = 0;
    if (detail::UiWindow* w = detail::ownWindow(owner)) detail::notify(*w, Change::Menu);
  }
  t_tracked = outer;
  const std::uint32_t chosen = tracked.chosen;
  if (chosen == 0) return 0;
  if (flags & TPM_RETURNCMD) return chosen;
  // The owner may have changed the menu while it was open: what is greyed
  // or gone by now is not sent.
  {
    std::lock_guard<std::mutex> g(g_menuMu);
    if (!choosableLocked(popup, chosen)) return 0;
  }
  sendCommand(owner, chosen);
  return 1;
}

}  // namespace plat
