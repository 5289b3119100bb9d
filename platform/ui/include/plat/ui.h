#pragma once
// The window and control model: the windows the system's dialogs are made
// of, without anything to draw. Each window is an ordinary window of
// plat/window.h (bound to its thread, reached by messages) whose procedure
// is that of its class; the class keeps the control's state and raises the
// notifications its parent expects (WM_COMMAND, WM_NOTIFY, WM_HELP).
//
// Threads: a window's state is touched only on its thread. Every function
// here that reads or changes a window does so by sending it a message, so it
// may be called from any thread (a cross-thread call waits like
// sendMessage). The user-action entry points (plat/ui_input.h) and the modal
// loop run on the window's own thread.
//
// Text is UTF-8. Geometry is in pixels; a child's rectangle is relative to
// its parent's client area, a top-level window's to the screen. Dialog
// templates are in dialog units of the one dialog font, whose metrics are
// fixed (kDialogFont below), so that geometry rules are testable.
//
// Classes (the names dialog templates use, case-insensitive): "#32770"
// (dialog), "STATIC", "EDIT", "BUTTON" (push, default push, check, radio,
// group box, by style), "COMBOBOX", "LISTBOX", "SysListView32",
// "msctls_updown32", "msctls_progress32".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/message.h"
#include "plat/module.h"
#include "plat/window.h"
#include "plat/winconst.h"

namespace plat {

struct DialogTemplate;  // plat/resource.h

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// The dialog font: its name, the real font a screen maps it to, and the
// fixed metrics the model measures text with (every character has the
// average width). Dialog units: x * averageWidth / 4, y * height / 8.
struct DialogFont {
  const char* name = "MS Shell Dlg";
  int pointSize = 8;
  int averageWidth = 6;
  int height = 13;
};
inline constexpr DialogFont kDialogFont{};
// The font handle WM_GETFONT answers for the dialog font.
inline constexpr std::uintptr_t kDialogFontHandle = 1;

Rect dialogUnitsToPixels(int x, int y, int cx, int cy);
// The text's extent in the dialog font (characters counted as code points;
// a tab as four characters; lines split at '\n').
int textWidth(std::string_view text);
int textHeight(std::string_view text);

// System metrics that geometry rules read; settable for tests and set by
// the peers from the real screen.
int captionHeight();
void setCaptionHeight(int pixels);
Rect workArea();
void setWorkArea(const Rect& area);
// The closed height of a combo box (its text field), in pixels.
inline constexpr int kComboClosedHeight = 21;

// ---- Creating windows ----

// Creates a window of a class above as a child (WS_CHILD) of parent, or
// top-level when parent is 0. 0 for an unknown class or a parent that is
// not a model window. The parent gets no notification of the creation.
HWND createControl(std::string_view className, std::string_view text, std::uint32_t style, const Rect& rect,
                   HWND parent, int id, std::uint32_t exStyle = 0);

// A window procedure for a window of the model's "#32770" class: nonzero
// when it handled the message (for WM_INITDIALOG: nonzero lets the model
// put the focus on the first tab stop). It sees every message of the dialog
// before the class's own handling.
using DialogProc = std::function<LRESULT(HWND dlg, std::uint32_t msg, WPARAM wParam, LPARAM lParam)>;

// A modeless dialog from a template: the dialog and its controls are made
// (hidden unless the template says WS_VISIBLE), WM_INITDIALOG goes to proc
// with initParam, then it is shown when WS_VISIBLE. 0 when a control's
// class is unknown.
HWND createDialogIndirect(const DialogTemplate& tpl, HWND parent, DialogProc proc, LPARAM initParam = 0);
// The same from template `id` of module's resource script; 0 when the
// module has no such template.
HWND createDialog(HMODULE module, std::uint32_t id, HWND parent, DialogProc proc, LPARAM initParam = 0);

// Modal dialogs: creates the dialog, disables the owner (parent), shows the
// dialog and runs a nested loop on the thread's message queue until
// endDialog; then enables the owner again, destroys the dialog and returns
// the value given to endDialog. WM_QUIT taken by the loop ends it with
// kModalQuit and is posted again for the outer loop. -1 when the dialog
// could not be created.
inline constexpr LRESULT kModalQuit = -2;
LRESULT dialogBoxIndirect(const DialogTemplate& tpl, HWND parent, DialogProc proc, LPARAM initParam = 0);
LRESULT dialogBox(HMODULE module, std::uint32_t id, HWND parent, DialogProc proc, LPARAM initParam = 0);
// Ends a modal dialog with result (its loop returns it), or, for a
// modeless one, hides it (the caller destroys it). False for a window that
// is not a dialog.
bool endDialog(HWND dlg, LRESULT result);
// Whether the dialog is modal and its loop still runs.
bool isModalRunning(HWND dlg);
// How many modal loops run on the calling thread (one inside another).
int modalDepth();

// Keyboard navigation of a dialog: a WM_KEYDOWN for the dialog or one of
// its controls is taken here (Tab and Shift+Tab move the focus between tab
// stops, Enter presses the focused push button or the default one (IDOK
// when none), Escape presses IDCANCEL); any other message for the dialog or
// its controls is dispatched. True when msg belonged to the dialog.
bool isDialogMessage(HWND dlg, const Msg& msg);

// Takes one message of the calling thread's queue (false when none) and
// copies it to *taken: WM_QUIT ends the innermost running modal loop and is
// posted again for the loops outside it (outside any modal loop it is only
// handed back: the caller's loop ends); a message for a dialog or its
// controls goes through isDialogMessage of its outermost dialog; any other
// to dispatchMessage. What the modal loop and a screen's pump both do.
bool pumpOneMessage(Msg* taken = nullptr);

// Filters of the calling thread's messages, asked by pumpOneMessage before
// a message is dispatched, newest first; true takes the message (it is not
// dispatched). What a class library's PreTranslateMessage hangs on.
using MessageFilter = std::function<bool(Msg& msg)>;
std::uint32_t addMessageFilter(MessageFilter filter);
void removeMessageFilter(std::uint32_t id);

// How a modal loop waits. The default loop waits on the thread's message
// queue; a screen (the peers) replaces it with its own event loop, which
// must pump the queue (pumpOneMessage) until done() is true and return
// promptly after wake() is called.
class ModalLoop {
 public:
  virtual ~ModalLoop() = default;
  virtual void run(HWND dlg, const std::function<bool()>& done) = 0;
  virtual void wake(HWND dlg) = 0;
};
// Installs a loop for every thread (null: the default); returns the old.
ModalLoop* setModalLoop(ModalLoop* loop);

// Something to do when a default modal loop runs out of messages (the test
// script driver): Progress after it did something, Waiting when it waits
// for another thread (the loop pumps and asks again), Idle when it has
// nothing to do (the loop waits for messages). One per thread.
enum class IdleResult { Progress, Waiting, Idle };
using IdleHook = std::function<IdleResult()>;
IdleHook setIdleHook(IdleHook hook);

// ---- Reading and changing windows ----

bool destroyControl(HWND hwnd);  // destroyWindow of plat/window.h; children die too

HWND getDlgItem(HWND dlg, int id);
int getDlgCtrlId(HWND hwnd);
HWND getParent(HWND hwnd);
// Makes hwnd a child of parent (0: top-level). Returns the old parent.
HWND setParent(HWND hwnd, HWND parent);
// The children in creation (tab) order.
std::vector<HWND> childWindows(HWND parent);
std::string className(HWND hwnd);

bool setWindowText(HWND hwnd, std::string_view text);
std::string getWindowText(HWND hwnd);
// GetWindowText's contract: at most size - 1 bytes (never part of a
// character) and a terminator; returns the bytes copied.
int getWindowText(HWND hwnd, char* buffer, int size);
bool setDlgItemText(HWND dlg, int id, std::string_view text);
std::string getDlgItemText(HWND dlg, int id);
// The control's text as an unsigned or signed number; *ok false (and 0)
// when it is not one or does not fit 32 bits.
std::uint32_t getDlgItemInt(HWND dlg, int id, bool* ok, bool isSigned);
bool setDlgItemInt(HWND dlg, int id, std::uint32_t value, bool isSigned);
LRESULT sendDlgItemMessage(HWND dlg, int id, std::uint32_t msg, WPARAM wParam, LPARAM lParam);
bool checkDlgButton(HWND dlg, int id, std::uint32_t state);
std::uint32_t isDlgButtonChecked(HWND dlg, int id);

// SW_HIDE, SW_SHOW, SW_SHOWNA, SW_SHOWNORMAL, SW_RESTORE. Returns whether
// it was visible before.
bool showWindow(HWND hwnd, int cmd);
// Visible itself and every parent visible.
bool isWindowVisible(HWND hwnd);
// Returns whether it was disabled before.
bool enableWindow(HWND hwnd, bool enable);
bool isWindowEnabled(HWND hwnd);
// The calling thread's focus; setFocus returns the window that had it.
HWND setFocus(HWND hwnd);
HWND getFocus();

bool moveWindow(HWND hwnd, const Rect& rect);
// SWP_NOMOVE, SWP_NOSIZE, SWP_SHOWWINDOW, SWP_HIDEWINDOW (z-order flags are
// accepted and mean nothing here).
bool setWindowPos(HWND hwnd, int x, int y, int cx, int cy, std::uint32_t flags);
// The rectangle in screen coordinates.
Rect getWindowRect(HWND hwnd);
// The client area, at (0, 0). A dialog's frame is kFrame pixels on the
// sides and bottom and kFrame plus the caption height at the top.
Rect getClientRect(HWND hwnd);
inline constexpr int kFrame = 3;
// Client coordinates of hwnd to screen coordinates.
Rect clientToScreen(HWND hwnd, const Rect& r);

// GWL_STYLE, GWL_EXSTYLE, GWL_ID, GWL_USERDATA and (dialogs) DWL_USER.
// Changing the style updates the control (a list view's mode, an edit's
// password or read-only bit, WS_VISIBLE, WS_DISABLED, WS_CHILD/WS_POPUP).
LPARAM getWindowLong(HWND hwnd, int index);
LPARAM setWindowLong(HWND hwnd, int index, LPARAM value);

// Centres hwnd over `over`, or over its parent when 0, or over the work
// area when it has none; kept inside the work area.
bool centerWindow(HWND hwnd, HWND over = 0);

// The keyboard state of the calling thread as the user-action entry points
// left it: the high bit (0x8000) when the key is down.
std::int16_t getKeyState(int vk);

// ---- Records the messages carry ----

struct HELPINFO {
  std::uint32_t cbSize = sizeof(HELPINFO);
  int iContextType = HELPINFO_WINDOW;
  int iCtrlId = 0;
  HWND hItemHandle = 0;
  std::uintptr_t dwContextId = 0;
};

struct NMHDR {
  HWND hwndFrom = 0;
  std::uintptr_t idFrom = 0;
  std::uint32_t code = 0;
};

// What every list-view notification carries (NM_CLICK and NM_DBLCLK too).
struct NMLISTVIEW {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;
  std::uint32_t uNewState = 0;
  std::uint32_t uOldState = 0;
  std::uint32_t uChanged = 0;
  LPARAM lParam = 0;
};

// LVN_KEYDOWN: a key pressed in a list view.
struct NMLVKEYDOWN {
  NMHDR hdr;
  std::uint16_t wVKey = 0;
  std::uint32_t flags = 0;
};

struct LVITEM {
  std::uint32_t mask = 0;
  int iItem = 0;
  int iSubItem = 0;
  std::uint32_t state = 0;
  std::uint32_t stateMask = 0;
  char* pszText = nullptr;  // set: read; get: the caller's buffer of cchTextMax
  int cchTextMax = 0;
  int iImage = 0;
  LPARAM lParam = 0;
};

struct LVCOLUMN {
  std::uint32_t mask = 0;
  int fmt = 0;
  int cx = 0;
  char* pszText = nullptr;
  int cchTextMax = 0;
  int iSubItem = 0;
};

struct LVFINDINFO {
  std::uint32_t flags = 0;
  const char* psz = nullptr;
  LPARAM lParam = 0;
};

// LVM_SORTITEMS: wParam the value handed on, lParam this function; it
// compares two items' data (negative: the first comes first).
using ListViewCompare = int (*)(LPARAM a, LPARAM b, LPARAM sortParam);

// ---- Images ----

// Icons, bitmaps and image lists are handles to PNG files; the screen
// loads them, the model keeps only the names.
using HIMAGE = std::uint32_t;  // an icon or a bitmap
using HIMAGELIST = std::uint32_t;
// Icon or bitmap `id` of the module's resource script; 0 when none.
HIMAGE loadIcon(HMODULE module, std::uint32_t id);
HIMAGE loadBitmap(HMODULE module, std::uint32_t id);
// The PNG file of an image; empty for an unknown handle.
std::string imagePath(HIMAGE image);
HIMAGELIST imageListCreate(int cx, int cy);
// Appends an image; its index, -1 for an unknown list or image.
int imageListAdd(HIMAGELIST list, HIMAGE image);
int imageListCount(HIMAGELIST list);
HIMAGE imageListImage(HIMAGELIST list, int index);
bool imageListDestroy(HIMAGELIST list);

}  // namespace plat
