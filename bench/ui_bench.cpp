// The window model with its Qt peers against Qt alone, in the same run:
// filling a report-mode list view of 10,000 rows through the model (each
// row and subitem pushed to the QTreeWidget peer), beside filling a
// QTreeWidget directly. And the cost of making and closing a 40-control
// dialog headless (no screen).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>
#include <cstdio>
#include <string>

#include "plat/qtscreen.h"
#include "plat/resource.h"
#include "plat/ui.h"
#include "plat/ui_input.h"
#include "ratio_report.h"

namespace {

// Each timed fill inserts 10,000 rows with three texts each, so 30,000 strings reach the list per
// iteration.
constexpr int kRows = 10000;
const char* const kColumns[] = {"Name", "Network", "State"};

// The column must be 0 to 2, the size of kColumns; for example, row 3, column 1 gives "Network 3".
std::string rowText(int row, int col) { return std::string(kColumns[col]) + " " + std::to_string(row); }

plat::qt::Screen* g_screen = nullptr;

void BM_ListViewThroughTheModel(benchmark::State& state) {
  plat::DialogTemplate t;
  t.cx = 300;
  t.cy = 200;
  t.style = plat::WS_POPUP;
  plat::DialogControl lv;
  lv.className = "SysListView32";
  lv.id = 100;
  lv.cx = 290;
  lv.cy = 190;
  lv.style = plat::WS_CHILD | plat::WS_VISIBLE | plat::LVS_REPORT;
  // The dialog holds only the report-mode list view, and its id 100 is what getDlgItem looks up
  // below.
  t.controls = {lv};
  const plat::HWND dlg = plat::createDialogIndirect(t, 0, {});
  const plat::HWND list = plat::getDlgItem(dlg, 100);
  for (int c = 0; c < 3; ++c) {
    plat::LVCOLUMN col;
    col.mask = plat::LVCF_TEXT | plat::LVCF_WIDTH;
    col.pszText = const_cast<char*>(kColumns[c]);
    col.cx = 90;
    plat::sendMessage(list, plat::LVM_INSERTCOLUMN, static_cast<plat::WPARAM>(c), reinterpret_cast<plat::LPARAM>(&col));
  }
  // The texts are built once, outside the timed loop, so string formatting is not measured. They
  // are stored row by row at index r * 3 + c, so row 2, column 1 is at index 7.
  std::vector<std::string> texts;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < 3; ++c) texts.push_back(rowText(r, c));
  for (auto _ : state) {
    // Emptying the list first means every iteration inserts into an empty view, which keeps the
    // iterations alike.
    plat::sendMessage(list, plat::LVM_DELETEALLITEMS, 0, 0);
    for (int r = 0; r < kRows; ++r) {
      plat::LVITEM it;
      it.mask = plat::LVIF_TEXT | plat::LVIF_PARAM;
      it.iItem = r;
      it.pszText = texts[static_cast<std::size_t>(r) * 3].data();
      it.lParam = r;
      plat::sendMessage(list, plat::LVM_INSERTITEM, 0, reinterpret_cast<plat::LPARAM>(&it));
      for (int c = 1; c < 3; ++c) {
        plat::LVITEM sub;
        // The row to change goes in wParam; the item only names the subitem column and its text.
        sub.iSubItem = c;
        sub.pszText = texts[static_cast<std::size_t>(r) * 3 + static_cast<std::size_t>(c)].data();
        plat::sendMessage(list, plat::LVM_SETITEMTEXT, static_cast<plat::WPARAM>(r), reinterpret_cast<plat::LPARAM>(&sub));
      }
    }
    // This runs the queued events so the Qt peer has really taken every row before the iteration
    // ends.
    QCoreApplication::processEvents();  // the peer has every row
  }
  state.counters["rows"] = kRows;
  plat::destroyWindow(dlg);
}

void BM_QTreeWidgetDirectly(benchmark::State& state) {
  QTreeWidget tree;
  tree.setRootIsDecorated(false);
  tree.setUniformRowHeights(true);
  tree.setColumnCount(3);
  tree.setHeaderLabels({kColumns[0], kColumns[1], kColumns[2]});
  std::vector<QString> texts;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < 3; ++c) texts.push_back(QString::fromStdString(rowText(r, c)));
  for (auto _ : state) {
    // clear() deletes the previous iteration's items. Items added by insertTopLevelItem belong to
    // the tree, so the plain new has no matching delete.
    tree.clear();
    for (int r = 0; r < kRows; ++r) {
      auto* it = new QTreeWidgetItem;
      for (int c = 0; c < 3; ++c) it->setText(c, texts[static_cast<std::size_t>(r) * 3 + static_cast<std::size_t>(c)]);
      tree.insertTopLevelItem(r, it);
    }
    QCoreApplication::processEvents();
  }
  state.counters["rows"] = kRows;
}

// Headless: the screen is off for this one.
void BM_FortyControlDialogHeadless(benchmark::State& state) {
  plat::DialogTemplate t;
  t.cx = 400;
  t.cy = 300;
  t.style = plat::WS_POPUP | plat::WS_CAPTION;
  t.caption = "Forty";
  const char* classes[] = {"STATIC", "EDIT", "BUTTON", "COMBOBOX", "LISTBOX"};
  for (int i = 0; i < 40; ++i) {
    plat::DialogControl c;
    c.className = classes[i % 5];
    c.id = 1000 + i;
    c.text = "Control " + std::to_string(i);
    // The controls are laid out four per row. For example, control 5 lands at x = 5 + 1 * 95 = 100
    // and y = 5 + 1 * 28 = 33, and the tenth row sits at y = 257, inside cy = 300.
    c.x = 5 + (i % 4) * 95;
    c.y = 5 + (i / 4) * 28;
    c.cx = 90;
    c.cy = 12;
    c.style = plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP;
    t.controls.push_back(c);
  }
  // The peers in use come back from this call and are restored after the loop, so the benchmarks
  // that follow keep their Qt peers.
  plat::WindowPeers* peers = plat::setWindowPeers(nullptr);
  for (auto _ : state) {
    const plat::HWND dlg = plat::createDialogIndirect(t, 0, {});
    plat::sendMessage(dlg, plat::WM_CLOSE, 0, 0);
    plat::destroyWindow(dlg);
  }
  plat::setWindowPeers(peers);
}

BENCHMARK(BM_ListViewThroughTheModel)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QTreeWidgetDirectly)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FortyControlDialogHeadless)->Unit(benchmark::kMicrosecond);

// The figures are kept by function name and CPU time, matching the reporter built in main. For
// example, 30 ms against 15 ms prints 2.00.
void printRatio(const benchratio::Figures& f) {
  double model, qt;
  if (f.both("BM_ListViewThroughTheModel", "BM_QTreeWidgetDirectly", &model, &qt))
    std::printf(
        "\nFilling %d report rows: model with its Qt peer / QTreeWidget directly = %.2f (CPU time; goal: within 2)\n",
        kRows, model / qt);
}

}  // namespace

int main(int argc, char** argv) {
  // This must be set before the Screen is constructed so that Qt starts without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt is shown only the program name; the full argc and argv go to runAll for the benchmark
  // flags.
  int qtArgc = 1;
  plat::qt::Screen screen(qtArgc, argv);
  g_screen = &screen;
  benchratio::runAll(&argc, argv, benchratio::Reporter(benchratio::cpuTime(), printRatio, benchratio::Key::Function));
  return 0;
}
