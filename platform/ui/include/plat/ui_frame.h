#pragma once
// Frame windows of the window model: an overlapped top-level window with a
// caption, icons, a menu bar and a client area that holds one child view
// (the child with id kFrameViewId), which follows the client area's size.
//
// A frame's procedure sees every message and hands what it does not take
// to defFrameProc, the frame's own handling:
//   WM_CLOSE        destroys the frame (WM_DESTROY follows);
//   WM_SIZE         fits the view to the client area (not when minimised);
//   WM_SETICON      keeps the big (ICON_BIG) or small (ICON_SMALL) icon,
//                   returns the former one; WM_GETICON reads it;
//   WM_INITMENUPOPUP, WM_COMMAND: nothing.
// The frame gets WM_CREATE (a nonzero result makes creation fail) once it
// and its menu exist, and WM_SIZE whenever its size changes, is minimised
// (SIZE_MINIMIZED) or restored.
//
// Another process reaches a frame made shared (the maker below makes it a
// window between processes): showWindow, setForegroundWindow and
// WM_CLOSE then travel to it as messages it accepts.
#include <cstdint>
#include <functional>
#include <string_view>

#include "plat/ui.h"
#include "plat/ui_menu.h"

namespace plat {

inline constexpr int kFrameViewId = 0xE900;

// How the frame's window is made, for a frame that other processes reach:
// given the procedure, the class name and title, returns the handle (a
// shared window's maker passes kFrameRemoteMessages as its accepted list).
using WindowMaker = std::function<HWND(WndProc proc, std::string_view className, std::string_view title)>;
// The messages a frame takes from another process: the show and foreground
// requests below and WM_CLOSE.
inline constexpr std::uint32_t kFrameShowRequest = 0x7FE0;        // wParam: the show command
inline constexpr std::uint32_t kFrameForegroundRequest = 0x7FE1;  // no parameters
inline constexpr std::uint32_t kFrameRemoteMessages[] = {kFrameShowRequest, kFrameForegroundRequest, WM_CLOSE};

// Makes a frame (class name "ZanFrame" unless given) at `rect` (screen
// coordinates of its outer edge), hidden unless style has WS_VISIBLE, with
// `menu` as its menu bar (0: none; the frame destroys its menu with
// itself). 0 when WM_CREATE refused or the maker failed.
HWND createFrameWindow(std::string_view title, std::uint32_t style, const Rect& rect, HMENU menu, WndProc proc,
                       std::string_view className = {}, WindowMaker maker = {});
LRESULT defFrameProc(HWND frame, std::uint32_t msg, WPARAM wParam, LPARAM lParam);

// The frame's menu bar; setMenu replaces it (the old one is the caller's)
// and tells the screen. False for a window that is no frame.
bool setMenu(HWND frame, HMENU menu);
HMENU getMenu(HWND frame);
// Tells the screen that the bar's items changed.
bool drawMenuBar(HWND frame);
// The height of the menu bar inside a frame's outer edge; settable for
// tests and set by the peers from the real screen.
int menuBarHeight();
void setMenuBarHeight(int pixels);

// Minimised (showWindow SW_MINIMIZE, SW_SHOWMINIMIZED), until SW_RESTORE
// or SW_SHOWNORMAL.
bool isIconic(HWND hwnd);
// The window a person works with now; the screen raises it. A shared frame
// of another process is asked to take it.
bool setForegroundWindow(HWND hwnd);
HWND getForegroundWindow();

// The program's loop: serves the thread's messages until WM_QUIT; returns
// its exit code.
int runMessageLoop();

}  // namespace plat
