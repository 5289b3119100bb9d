// zan_frame_xprogram <file>: a frame titled "Connections" with a menu bar
// (Connection: Connect 200, Disconnect 201 greyed, Exit 100) and a list of
// two connections, on a real display. It appends what reaches the frame to
// <file>, one line each: "command <id>" for WM_COMMAND, "dblclick <item>"
// for NM_DBLCLK from the list; a double-click ends the program (exit 0).
#include <cstdio>
#include <string>

#include "plat/qtscreen.h"
#include "plat/ui_frame.h"
#include "plat/ui_menu.h"

namespace {

std::string g_out;

void record(const std::string& line) {
  if (std::FILE* f = std::fopen(g_out.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

plat::MenuItem entry(const char* text, std::uint32_t id, bool grayed = false) {
  plat::MenuItem m;
  m.text = text;
  m.id = id;
  m.grayed = grayed;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_out = argv[1];
  int qtArgc = 1;
  plat::qt::Screen screen(qtArgc, argv);
  plat::MenuItem conn;
  conn.text = "&Connection";
  conn.popup = true;
  conn.items = {entry("&Connect", 200), entry("&Disconnect", 201, true), entry("", 0), entry("E&xit", 100)};
  const plat::HMENU bar = plat::loadMenuIndirect({conn});
  const plat::HWND frame =
      plat::createFrameWindow("Connections", plat::WS_OVERLAPPED | plat::WS_CAPTION, {100, 100, 500, 400}, bar,
                              [](plat::HWND h, std::uint32_t msg, plat::WPARAM wp, plat::LPARAM lp) -> plat::LRESULT {
                                if (msg == plat::WM_COMMAND) record("command " + std::to_string(wp & 0xFFFF));
                                if (msg == plat::WM_NOTIFY) {
                                  const auto* nm = reinterpret_cast<const plat::NMLISTVIEW*>(lp);
                                  if (nm->hdr.code == plat::NM_DBLCLK) {
                                    record("dblclick " + std::to_string(nm->iItem));
                                    plat::postQuitMessage(0);
                                  }
                                }
                                if (msg == plat::WM_DESTROY) plat::postQuitMessage(1);
                                return plat::defFrameProc(h, msg, wp, lp);
                              });
  if (!frame) return 3;
  const plat::HWND list = plat::createControl("SysListView32", "", plat::WS_CHILD | plat::WS_VISIBLE | plat::LVS_LIST,
                                              plat::getClientRect(frame), frame, plat::kFrameViewId);
  for (const char* name : {"Office", "Home"}) {
    plat::LVITEM it;
    it.mask = plat::LVIF_TEXT;
    it.iItem = 99;
    it.pszText = const_cast<char*>(name);
    plat::sendMessage(list, plat::LVM_INSERTITEM, 0, reinterpret_cast<plat::LPARAM>(&it));
  }
  plat::showWindow(frame, plat::SW_SHOW);
  return screen.exec();
}
