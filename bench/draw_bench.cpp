// Owner-drawn pictures animating, beside Qt alone, in the same run: a
// dialog with three owner-drawn 32 x 32 pictures whose bitmaps change
// every 400 ms (each paint loads its bitmap from the language library and
// draws it transparent, as the connect dialog does), peers offscreen;
// beside three QLabels whose pixmaps a QTimer changes as often. Both run
// for the same wall time in Qt's loop; the figure is the process's CPU time
// per second of animation.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdio>
#include <map>
#include <string>

#include "plat/gdi.h"
#include "plat/message.h"
#include "plat/qtscreen.h"
#include "plat/resource.h"
#include "plat/ui.h"
#include "ratio_report.h"

namespace {

constexpr int kIntervalMs = 400;
constexpr int kRunMs = 4000;
// Each picture's frames, by bitmap id, and their files.
constexpr std::array<std::array<std::uint32_t, 2>, 3> kFrames{{{465, 466}, {463, 468}, {472, 471}}};
const std::map<std::uint32_t, const char*> kFiles{{465, "local1"},   {466, "local2"},   {463, "network"},
                                                  {468, "network1"}, {472, "gateway2"}, {471, "gateway1"}};

double cpuSeconds() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Runs Qt's loop a first interval, then for kRunMs; the process's CPU seconds per wall second.
double animateFor() {
  // The windows' first showing is not the animation's.
  {
    QEventLoop settle;
    QTimer::singleShot(kIntervalMs, &settle, &QEventLoop::quit);
    settle.exec();
  }
  QEventLoop loop;
  QTimer::singleShot(kRunMs, &loop, &QEventLoop::quit);
  const double before = cpuSeconds();
  loop.exec();
  return (cpuSeconds() - before) * 1000.0 / kRunMs;
}

plat::Module* g_library = nullptr;

void BM_OwnerDrawnPicturesAnimating(benchmark::State& state) {
  plat::HMODULE lib = g_library->get();
  int tick = 0;
  int paints = 0;
  plat::DialogTemplate t;
  t.cx = 180;
  t.cy = 60;
  t.style = plat::WS_POPUP | plat::WS_CAPTION | plat::WS_VISIBLE;
  t.caption = "Connecting";
  for (int i = 0; i < 3; ++i) {
    plat::DialogControl c;
    c.className = "STATIC";
    c.id = 1177 + i;
    c.x = 20 + i * 50;
    c.y = 10;
    c.cx = 21;  // 32 pixels in the dialog font
    c.cy = 20;
    c.style = plat::WS_CHILD | plat::WS_VISIBLE | plat::SS_OWNERDRAW;
    t.controls.push_back(c);
  }
  const plat::HWND dlg = plat::createDialogIndirect(
      t, 0, [&](plat::HWND d, std::uint32_t msg, plat::WPARAM wp, plat::LPARAM lp) -> plat::LRESULT {
        if (msg == plat::WM_TIMER) {
          ++tick;
          for (int i = 0; i < 3; ++i) {
            const plat::HWND pic = plat::getDlgItem(d, 1177 + i);
            plat::setWindowLong(pic, plat::GWL_USERDATA, kFrames[static_cast<std::size_t>(i)][tick % 2]);
            plat::invalidateRect(pic, nullptr, true);
          }
          return 1;
        }
        if (msg != plat::WM_DRAWITEM) return 0;
        const auto* dis = reinterpret_cast<const plat::DRAWITEMSTRUCT*>(lp);
        const auto id = static_cast<std::uint32_t>(plat::getWindowLong(dis->hwndItem, plat::GWL_USERDATA));
        const plat::HBRUSH face = plat::CreateSolidBrush(plat::GetSysColor(plat::COLOR_BTNFACE));
        plat::FillRect(dis->hDC, dis->rcItem, face);
        plat::DeleteObject(face);
        if (const plat::HBITMAP b = plat::LoadBitmap(lib, id)) {
          plat::drawTransparent(dis->hDC, 0, 0, b, 0xC0C0C0);
          plat::DeleteObject(b);
        }
        ++paints;
        (void)wp;
        return 1;
      });
  for (int i = 0; i < 3; ++i)
    plat::setWindowLong(plat::getDlgItem(dlg, 1177 + i), plat::GWL_USERDATA, kFrames[static_cast<std::size_t>(i)][0]);
  plat::setWindowTimer(dlg, 1, kIntervalMs, nullptr);
  double cpu = 0;
  for (auto _ : state) cpu = animateFor();
  plat::killWindowTimer(dlg, 1);
  plat::destroyWindow(dlg);
  state.counters["cpu_ms_per_s"] = cpu * 1000.0;
  state.counters["paints"] = paints;
}

void BM_QLabelPixmapsOnAQTimer(benchmark::State& state) {
  std::map<std::uint32_t, QPixmap> pixmaps;
  for (const auto& [id, file] : kFiles)
    pixmaps[id] = QPixmap(QString::fromStdString(std::string(ZAN_INSTALL_DIR) + "/pictures/" + file + ".png"));
  QWidget window;
  window.setWindowTitle("Connecting");
  auto* row = new QHBoxLayout(&window);
  std::array<QLabel*, 3> labels{};
  for (int i = 0; i < 3; ++i) {
    labels[static_cast<std::size_t>(i)] = new QLabel(&window);
    labels[static_cast<std::size_t>(i)]->setFixedSize(32, 32);
    labels[static_cast<std::size_t>(i)]->setPixmap(pixmaps[kFrames[static_cast<std::size_t>(i)][0]]);
    row->addWidget(labels[static_cast<std::size_t>(i)]);
  }
  window.show();
  int tick = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++tick;
    for (std::size_t i = 0; i < 3; ++i) labels[i]->setPixmap(pixmaps[kFrames[i][static_cast<std::size_t>(tick % 2)]]);
  });
  timer.start(kIntervalMs);
  double cpu = 0;
  for (auto _ : state) cpu = animateFor();
  timer.stop();
  state.counters["cpu_ms_per_s"] = cpu * 1000.0;
  state.counters["ticks"] = tick;
}

BENCHMARK(BM_OwnerDrawnPicturesAnimating)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QLabelPixmapsOnAQTimer)->Iterations(1)->Unit(benchmark::kMillisecond);

void printRatio(const benchratio::Figures& f) {
  double model, qt;
  if (f.both("BM_OwnerDrawnPicturesAnimating", "BM_QLabelPixmapsOnAQTimer", &model, &qt) && qt > 0)
    std::printf(
        "\nThree 32x32 pictures every %d ms: owner-drawn through the model / QLabel pixmaps = %.2f "
        "(CPU per second; goal: within 1.5)\n",
        kIntervalMs, model / qt);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  plat::qt::Screen screen(qtArgc, argv);
  plat::Module library(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so");
  if (!library) {
    std::fprintf(stderr, "the language library is not built: %s/zanmsg.so\n", ZAN_INSTALL_DIR);
    return 1;
  }
  g_library = &library;
  {
    // Fonts are set up once a process, on first use: not in either run.
    QLabel warm("Connecting");
    warm.grab();
  }
  benchratio::runAll(&argc, argv,
                     benchratio::Reporter(benchratio::counter("cpu_ms_per_s"), printRatio, benchratio::Key::Function));
  return 0;
}
