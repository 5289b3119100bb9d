#pragma once
// The window model's inside: the state of each model window, kept on its
// thread, and the helpers the classes share.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plat/resource.h"
#include "plat/ui.h"
#include "plat/ui_input.h"

namespace plat::detail {

struct OwnerDraw;  // ui_draw.h

struct UiItem {
  std::string text;
  LPARAM data = 0;
  std::vector<std::string> sub;  // list view subitems 1..n
  int image = -1;
  std::uint32_t state = 0;  // list view LVIS_*
};

struct UiWindow {
  HWND hwnd = 0;
  WindowKind kind = WindowKind::Static;
  std::string cls;
  int id = 0;
  std::string text;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  HWND parent = 0;
  Rect rect;
  LPARAM userData = 0;
  LPARAM dlgUser = 0;
  std::uintptr_t font = kDialogFontHandle;
  std::vector<HWND> children;
  bool destroying = false;

  int limit = 30000;  // an edit's text limit, bytes
  std::uint32_t check = 0;
  std::vector<UiItem> items;
  int sel = -1;  // combo box, list box
  bool dropped = false;
  int dropHeight = 0;
  int hExtent = 0;
  std::vector<ColumnView> columns;
  HIMAGELIST imageLists[2] = {0, 0};
  int lo = 0, hi = 100, pos = 0, step = 10;
  HWND buddy = 0;
  HIMAGE image = 0;
  std::shared_ptr<OwnerDraw> ownerDraw;  // an owner-drawn control's raster

  // Frames: the menu bar, the small and big icons, minimised.
  std::uint32_t menu = 0;
  std::uint32_t icons[2] = {0, 0};
  bool minimized = false;

  // Dialogs.
  DialogProc dlgProc;
  bool modal = false;
  bool ended = false;
  LRESULT result = 0;
  int defId = 0;
  HWND focus = 0;  // the control that had the focus when it was last left

  UiWindow() = default;
  UiWindow(const UiWindow&) = delete;
  UiWindow& operator=(const UiWindow&) = delete;
  ~UiWindow();
};

// The model window hwnd of the calling thread; null for any other.
UiWindow* ownWindow(HWND hwnd);
// Runs f on the window's thread with its state: directly on its own thread,
// else by a message sent to it. nullopt when hwnd is no model window.
std::optional<LRESULT> onWindow(HWND hwnd, const std::function<LRESULT(UiWindow&)>& f);

// The parent of a child window; null for a top-level window (whose
// `parent` is its owner) and for a parent of another thread.
UiWindow* parentOf(const UiWindow& w);

// Tells the screen.
void notify(const UiWindow& w, Change what, int index = -1);
// WM_COMMAND with a notification code to the parent, WM_NOTIFY with a
// list-view record, straight to the parent's procedure (it may be dying).
LRESULT commandToParent(UiWindow& w, std::uint32_t code);
LRESULT notifyParent(UiWindow& w, std::uint32_t code, int item, std::uint32_t newState = 0,
                     std::uint32_t oldState = 0);
// Calls a model window's procedure directly.
LRESULT callProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam);

// The class's own handling, after a dialog's procedure declined.
LRESULT classProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam);
LRESULT dialogClassProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam);
LRESULT controlProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam);

// The kind for a class name; nullopt when unknown. Button kinds by style.
std::optional<WindowKind> kindOfClass(std::string_view cls);
bool isPushButton(const UiWindow& w);
bool isEnabledChain(HWND hwnd);
// The dialog a control belongs to (the nearest ancestor dialog); 0 when none.
HWND dialogOf(HWND hwnd);
// The top-level ancestor.
HWND topLevelOf(HWND hwnd);

// Copies text into a caller's buffer of size bytes: cut (never inside a
// character), terminated; returns the bytes copied. size <= 0 copies none.
int copyOut(const std::string& text, char* buffer, int size);
// Cuts text to at most n bytes without splitting a character.
std::string cutUtf8(std::string_view text, std::size_t n);

// maker, when given, makes the window in place of createWindow (a frame
// that other processes reach).
HWND createWindowOf(WindowKind kind, std::string_view cls, std::string_view text, std::uint32_t style, const Rect& rect,
                    HWND parent, int id, std::uint32_t exStyle, DialogProc dlgProc,
                    const std::function<HWND(WndProc, std::string_view, std::string_view)>& maker = {});

// Whether the thread's focus is hwnd or inside it.
bool focusWithin(HWND hwnd);

// The thread's modal dialogs, innermost last.
std::vector<HWND>& modalStack();

// Frames and menus (ui_frame.cpp, ui_menu.cpp).
LRESULT frameClassProc(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam);
// WM_SIZE to the frame with its client size.
void frameSized(UiWindow& w, WPARAM kind);
// showWindow's minimise and restore of a frame; nullopt for other commands.
std::optional<LRESULT> frameShow(UiWindow& w, int cmd);
void frameDestroyed(UiWindow& w);
// Tells the frames of this thread whose bar `holds` the changed menu.
void menuChanged(const std::function<bool(std::uint32_t bar)>& holds);
void menuDestroyed(std::uint32_t menu);
// The loop a context menu runs until done(); true when WM_QUIT ended it.
bool runMenuLoop(HWND owner, const std::function<bool()>& done);
void wakeModalLoop(HWND owner);
ModalLoop* currentModalLoop();
IdleResult runIdleHook();
// A list view's keys (LVN_KEYDOWN, the context-menu keys), its items'
// rectangles and their arrangement (ui_listview_keys.cpp).
LRESULT listViewKeyDown(UiWindow& w, WPARAM vk);
LRESULT listViewItemRect(UiWindow& w, WPARAM index, LPARAM rect);

}  // namespace plat::detail
