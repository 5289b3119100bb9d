// zan_frame_xprogram <file> [icons]: a frame titled "Connections" with a
// menu bar (Connection: Connect 200, Disconnect 201 greyed, Exit 100) and a
// list of two connections, on a real display; with "icons", a list of
// connections in the large-icon view, each with a 32 x 32 picture. It
// appends what reaches the frame to <file>, one line each: "command <id>"
// for WM_COMMAND, "dblclick <item>" for NM_DBLCLK from the list; a
// double-click ends the program (exit 0). In the icon view the double-click
// first writes what the labels need on this display: "labels <count>", then
// "cut <needed> <available> <text>" for each label the view cuts.
// With "box", the view is an edit instead: every change appends "text
// <text>"; a text ending in '?' asks a message box owned by the frame
// ("Question", OK) and appends "answer <id>"; a text ending in "done" ends
// the program (exit 0).
// With "keys", a list of Alpha, Beta, Gamma and Delta whose keys are
// recorded with the entries the model has selected: "delete <items>" for
// Delete, "menu <items>" for WM_CONTEXTMENU, "help" for WM_HELP; Return
// records "return <items>" and ends the program (exit 0).
// With "help", a dialog "Asking" (an edit and a Close button) instead of the
// frame: F1 asks for help with no viewer named, so the help box ("Help")
// opens over it; once it is closed, "help <handed>" is appended. Close ends
// the program (exit 0).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/help.h"
#include "plat/qtscreen.h"
#include "plat/resource.h"
#include "plat/ui_answer.h"
#include "plat/ui_frame.h"
#include "plat/ui_menu.h"

namespace {

std::string g_out;
int g_items = 0;
bool g_icons = false;
bool g_box = false;
bool g_keys = false;
plat::HWND g_list = 0;
constexpr std::uint32_t kAsk = plat::WM_USER + 7;

void record(const std::string& line) {
  if (std::FILE* f = std::fopen(g_out.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string selectedItems() {
  std::string out;
  int i = -1;
  while ((i = static_cast<int>(plat::sendMessage(g_list, plat::LVM_GETNEXTITEM, static_cast<plat::WPARAM>(i),
                                                 plat::LVNI_SELECTED))) >= 0)
    out += " " + std::to_string(i);
  return out;
}

plat::MenuItem entry(const char* text, std::uint32_t id, bool grayed = false) {
  plat::MenuItem m;
  m.text = text;
  m.id = id;
  m.grayed = grayed;
  return m;
}

int askForHelp(plat::qt::Screen& screen) {
  unsetenv("ZAN_HELP_VIEWER");
  plat::DialogTemplate t;
  t.x = 40;
  t.y = 30;
  t.cx = 260;
  t.cy = 160;
  t.style = plat::WS_POPUP | plat::WS_CAPTION | plat::WS_VISIBLE;
  t.caption = "Asking";
  const auto add = [&](const char* cls, int id, const char* text, int x, int y, int cx, int cy, std::uint32_t style) {
    t.controls.push_back(plat::DialogControl::child(cls, id, text, x, y, cx, cy, style | plat::WS_TABSTOP));
  };
  add("EDIT", 11, "", 7, 7, 150, 12, plat::ES_AUTOHSCROLL);
  add("BUTTON", plat::IDCANCEL, "Close", 200, 139, 50, 14, plat::BS_PUSHBUTTON);
  const plat::HWND dlg = plat::createDialogIndirect(
      t, 0, [](plat::HWND h, std::uint32_t msg, plat::WPARAM wp, plat::LPARAM) -> plat::LRESULT {
        if (msg == plat::WM_HELP) {
          record("help " + std::to_string(plat::winHelp(h, "/nonexistent/zan.hlp", plat::HELP_CONTEXTPOPUP, 1160)));
          return 1;
        }
        if (msg == plat::WM_COMMAND && (wp & 0xFFFF) == plat::IDCANCEL) plat::postQuitMessage(0);
        return 0;
      });
  if (!dlg) return 3;
  return screen.exec();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[2] : "";
  if (argc != 2 && !(argc == 3 && (mode == "icons" || mode == "box" || mode == "keys" || mode == "help"))) return 2;
  g_out = argv[1];
  g_keys = mode == "keys";
  g_icons = argc == 3 && std::string(argv[2]) == "icons";
  g_box = argc == 3 && std::string(argv[2]) == "box";
  int qtArgc = 1;
  plat::qt::Screen screen(qtArgc, argv);
  if (mode == "help") return askForHelp(screen);
  plat::MenuItem conn;
  conn.text = "&Connection";
  conn.popup = true;
  conn.items = {entry("&Connect", 200), entry("&Disconnect", 201, true), entry("", 0), entry("E&xit", 100)};
  const plat::HMENU bar = plat::loadMenuIndirect({conn});
  const plat::HWND frame = plat::createFrameWindow(
      "Connections", plat::WS_OVERLAPPED | plat::WS_CAPTION, {100, 100, 500, 400}, bar,
      [](plat::HWND h, std::uint32_t msg, plat::WPARAM wp, plat::LPARAM lp) -> plat::LRESULT {
        if (msg == plat::WM_COMMAND && g_box) {
          if (((wp >> 16) & 0xFFFF) != plat::EN_CHANGE) return 0;
          const std::string text = plat::getWindowText(plat::getDlgItem(h, plat::kFrameViewId));
          record("text " + text);
          if (!text.empty() && text.back() == '?') plat::postMessage(h, kAsk, 0, 0);
          if (text.size() >= 4 && text.compare(text.size() - 4, 4, "done") == 0) plat::postQuitMessage(0);
          return 0;
        }
        if (msg == kAsk) {
          record("answer " + std::to_string(plat::messageBox(h, "Sure?", "Question", plat::MB_OK)));
          return 0;
        }
        if (g_keys && msg == plat::WM_HELP) {
          record("help");
          return 1;
        }
        if (g_keys && msg == plat::WM_CONTEXTMENU) {
          record("menu" + selectedItems());
          return 1;
        }
        if (g_keys && msg == plat::WM_NOTIFY) {
          const auto* nm = reinterpret_cast<const plat::NMLVKEYDOWN*>(lp);
          if (nm->hdr.code != plat::LVN_KEYDOWN) return 0;
          if (nm->wVKey == plat::VK_DELETE) record("delete" + selectedItems());
          if (nm->wVKey == plat::VK_RETURN) {
            record("return" + selectedItems());
            plat::postQuitMessage(0);
          }
          return 0;
        }
        if (msg == plat::WM_COMMAND) record("command " + std::to_string(wp & 0xFFFF));
        if (msg == plat::WM_NOTIFY) {
          const auto* nm = reinterpret_cast<const plat::NMLISTVIEW*>(lp);
          if (nm->hdr.code == plat::NM_DBLCLK) {
            if (g_icons) {
              record("labels " + std::to_string(g_items));
              for (const auto& m : plat::qt::textsThatDoNotFit(h))
                record("cut " + std::to_string(m.needed) + " " + std::to_string(m.available) + " " + m.text);
            }
            record("dblclick " + std::to_string(nm->iItem));
            plat::postQuitMessage(0);
          }
        }
        if (msg == plat::WM_DESTROY) plat::postQuitMessage(1);
        return plat::defFrameProc(h, msg, wp, lp);
      });
  if (!frame) return 3;
  if (g_box) {
    if (!plat::createControl("Edit", "", plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_BORDER, {10, 10, 300, 34}, frame,
                             plat::kFrameViewId))
      return 3;
    plat::showWindow(frame, plat::SW_SHOW);
    return screen.exec();
  }
  const plat::HWND list = plat::createControl(
      "SysListView32", "", plat::WS_CHILD | plat::WS_VISIBLE | (g_icons ? plat::LVS_ICON : plat::LVS_LIST),
      plat::getClientRect(frame), frame, plat::kFrameViewId);
  g_list = list;
  std::vector<const char*> names{"Office", "Home"};
  if (g_keys) names = {"Alpha", "Beta", "Gamma", "Delta"};
  if (g_icons) {
    // Labels short and long, wider than their pictures, with letters above
    // and below the line.
    names = {"New Connection", "Office", "Field Service West", "Außendienst Süd", "Connexion à distance (bureau)"};
    const plat::HIMAGELIST images = plat::imageListCreate(32, 32);
    for (const plat::COLORREF c : {plat::RGB(0, 0, 192), plat::RGB(0, 160, 0), plat::RGB(160, 0, 0)}) {
      std::vector<plat::COLORREF> px(32 * 32, c);
      const plat::HBITMAP b = plat::CreateBitmap(32, 32, 1, 32, px.data());
      plat::imageListAddMasked(images, b, plat::RGB(0, 0, 0));
      plat::DeleteObject(b);
    }
    plat::sendMessage(list, plat::LVM_SETIMAGELIST, plat::LVSIL_NORMAL, static_cast<plat::LPARAM>(images));
  }
  for (const char* name : names) {
    plat::LVITEM it;
    it.mask = plat::LVIF_TEXT | (g_icons ? plat::LVIF_IMAGE : 0u);
    it.iItem = 99;
    it.iImage = g_items % 3;
    it.pszText = const_cast<char*>(name);
    plat::sendMessage(list, plat::LVM_INSERTITEM, 0, reinterpret_cast<plat::LPARAM>(&it));
    ++g_items;
  }
  plat::showWindow(frame, plat::SW_SHOW);
  return screen.exec();
}
