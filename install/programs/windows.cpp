// Holds client windows of the uninstall table on one thread:
//   zaninst_windows <report> <index>...
// Each index (0 to 7, the table's rows) gets a shared window that takes
// WM_QUIT from other processes: found by its class and title, or published
// in its named block. Once they exist it appends "ready" to the report,
// then "quit <index>" for each WM_QUIT a window receives, and ends when
// every window has received one (exit 0), or after 20 s without (exit 3).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "plat/handleblock.h"
#include "plat/message.h"
#include "plat/sharedwindow.h"

namespace {

struct Row {
  const char* className;
  const char* title;
  const char* block;
};

constexpr Row kRows[] = {
    {"SuperCoolCWndClass", "Vrk Telvane", nullptr},
    {"ZANCORE5TRAYCLASS", "Vrk Telvane Tray", nullptr},
    {"ZanInstDialer", "", "ZAN_DIALER_GLOBAL_MEMORY"},
    {"ZanInstManager", "", "ZAN_MAIN_GUI_BUFFER"},
    {"ZANdorToolbarClass", "ZANdorToolbar Title", nullptr},
    {"ZanInstTrace", "", "ZAN_TRACE_GUI_BUFFER"},
    {"ZanInstPopup", "", "ZAN_POPUP_GLOBAL_MEMORY"},
    {"ZanInstBroadcast", "", "ZAN_BROADCAST_GUI_BUFFER"},
};

void report(const char* file, const std::string& line) {
  if (std::FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const std::uint32_t accepted[] = {plat::WM_QUIT};
  std::vector<std::pair<plat::HWND, int>> windows;
  std::vector<std::unique_ptr<plat::HandleBlock>> blocks;
  for (int i = 2; i < argc; ++i) {
    const int row = std::atoi(argv[i]);
    if (row < 0 || row > 7) return 1;
    const Row& r = kRows[row];
    const plat::HWND hwnd = plat::createSharedWindow(
        [](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) -> plat::LRESULT { return 0; }, r.className,
        r.title, accepted);
    if (hwnd == 0) return 2;
    windows.emplace_back(hwnd, row);
    if (r.block != nullptr) {
      auto block = plat::HandleBlock::open(r.block);
      if (!block) return 2;
      block->set(hwnd);
      blocks.push_back(std::move(block));
    }
  }
  report(argv[1], "ready");
  std::size_t left = windows.size();
  plat::Msg m;
  while (left > 0) {
    const plat::GetResult got = plat::getMessage(m, 20000);
    if (got == plat::GetResult::TimedOut) return 3;
    if (got != plat::GetResult::Quit) continue;
    for (const auto& [hwnd, row] : windows) {
      if (hwnd == m.hwnd) {
        report(argv[1], "quit " + std::to_string(row));
        --left;
      }
    }
  }
  return 0;
}
