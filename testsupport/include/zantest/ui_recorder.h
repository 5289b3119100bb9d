#pragma once
// Test helpers for the window model: a dialog procedure that records what
// reaches it, and a script driver whose failures fail the test.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plat/resource.h"
#include "plat/ui.h"
#include "plat/ui_script.h"

namespace zantest {

// One notification as the parent saw it.
struct Seen {
  std::uint32_t msg = 0;   // WM_COMMAND, WM_NOTIFY, WM_HELP, WM_CLOSE, WM_INITDIALOG
  int id = 0;              // control id (WM_HELP: HELPINFO's)
  std::uint32_t code = 0;  // notification code
  int item = -1;           // WM_NOTIFY: the list view item
  plat::LPARAM data = 0;   // WM_NOTIFY: the item's data
  bool operator==(const Seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{msg 0x" << std::hex << s.msg << std::dec << " id " << s.id << " code " << static_cast<int>(s.code)
            << " item " << s.item << "}";
}

// Records the dialog's notifications; `then` may act on them (end the
// dialog, say) and decides what the procedure returns.
struct Recorder {
  std::vector<Seen> seen;
  std::function<plat::LRESULT(plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM)> then;

  plat::DialogProc proc() {
    return [this](plat::HWND dlg, std::uint32_t msg, plat::WPARAM wp, plat::LPARAM lp) -> plat::LRESULT {
      switch (msg) {
        case plat::WM_COMMAND:
          seen.push_back({msg, static_cast<int>(wp & 0xFFFF), static_cast<std::uint32_t>((wp >> 16) & 0xFFFF)});
          break;
        case plat::WM_NOTIFY: {
          const auto* nm = reinterpret_cast<const plat::NMLISTVIEW*>(lp);
          seen.push_back({msg, static_cast<int>(nm->hdr.idFrom), nm->hdr.code, nm->iItem, nm->lParam});
          break;
        }
        case plat::WM_HELP:
          seen.push_back({msg, reinterpret_cast<const plat::HELPINFO*>(lp)->iCtrlId, 0});
          break;
        case plat::WM_CLOSE:
        case plat::WM_INITDIALOG: seen.push_back({msg, 0, 0}); break;
        default: break;
      }
      return then ? then(dlg, msg, wp, lp) : 0;
    };
  }
  void clear() { seen.clear(); }
};

// A script driver whose every failure is a failure of the test.
class TestScript : public plat::UiScript {
 public:
  TestScript() {
    onFailure([](const std::string& what) { ADD_FAILURE() << "script: " << what; });
  }
};

// A template control, in a line.
inline plat::DialogControl control(const char* cls, int id, const char* text, int x, int y, int cx, int cy,
                                   std::uint32_t style) {
  return plat::DialogControl::child(cls, id, text, x, y, cx, cy, style);
}

}  // namespace zantest
