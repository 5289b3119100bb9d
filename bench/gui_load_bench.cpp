// The connection manager opening on a file of 1,000 connections: the
// document read, the list filled and shown by its Qt peers offscreen (the
// frame and view made and closed each time), beside reading the same
// file's sections and keys with the configuration store alone, in the same
// run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <string>

#include "document.h"
#include "mainframe.h"
#include "plat/qtscreen.h"
#include "plat/runtimedir.h"
#include "plat/types.h"
#include "ratio_report.h"
#include "view.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"
#include "zantest/trace_env.h"

namespace {

// The number of CONNECTION sections fileText writes and the figure the summary prints.
constexpr int kConnections = 1000;

// Names as people give them, so the file is as large as a real list of a
// thousand connections (about 125 KB).
std::string connectionName(int i) { return "Regional sales office " + std::to_string(i) + " - mobile data"; }

// CRLF text: a ZANDOR section naming connection 7 as the service connection, one interface
// section, then one section per connection pointing at that interface. For i = 3 the section is
// "[Regional sales office 3 - mobile data]".
std::string fileText() {
  std::string text = "[ZANDOR]\r\nUserAuthorityLevel=1\r\nServiceConnection=" + connectionName(7) +
                     "\r\n[Mobile data interface]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanpip.dll\r\n";
  for (int i = 0; i < kConnections; ++i)
    text += "[" + connectionName(i) +
            "]\r\nSectionType=CONNECTION\r\nEncryption=1\r\nPreferredInterface=Mobile data interface\r\n";
  return text;
}

zantest::TraceEnv* g_env = nullptr;

// Each iteration makes the template, opens a new document, which reads the configuration, shows
// the frame and lets the Qt peers paint. It then destroys it all, so teardown is inside the
// measured time too.
void BM_ManagerOpensTheFile(benchmark::State& state) {
  CWinApp app;
  app.SetInstanceHandle(GetResourceHandle());
  app.SetNoAutoExit(1);
  int items = 0;
  for (auto _ : state) {
    auto tpl = CSingleDocTemplate::Make<CZanguiDoc, CguiMain, CZanguiView>(240);
    if (!tpl->OpenDocumentFile(nullptr)) {
      state.SkipWithError("the manager did not open");
      break;
    }
    plat::showWindow(tpl->GetFrame()->m_hWnd, plat::SW_SHOW);
    QCoreApplication::processEvents();  // the peers show every item
    items = static_cast<CZanguiView*>(tpl->GetView())->ItemCount();
    // Releasing the template closes the frame and view, and the second processEvents runs the
    // peers' closing work inside the iteration.
    tpl.reset();
    QCoreApplication::processEvents();
  }
  state.counters["items"] = items;
}

// The buffer starts zeroed, so a read that writes nothing returns an empty string. Its size is
// passed in bytes.
std::string narrowField(ZANConfig& c, const char16_t* key) {
  char buffer[260] = {};
  std::uint32_t size = sizeof buffer;
  c.GetString(key, buffer, size);
  return buffer;
}

// For each CONNECTION section this reads five numeric values and four strings, then the NetworkDLL
// of its preferred interface section.
void BM_StoreReadsTheSameKeys(benchmark::State& state) {
  int connections = 0;
  for (auto _ : state) {
    connections = 0;
    ZANConfig c;
    // The size is in bytes, two per char16_t, and the buffer doubles on each too-small answer. The
    // names of this file come to about 40,000 characters, so the loop ends at 65,536 units after
    // five doublings.
    std::u16string list(2048, u'\0');
    std::uint32_t size = static_cast<std::uint32_t>(list.size() * 2);
    while (c.EnumSections(list.data(), size) == ZANCFG_BUFFER_TOO_SMALL) {
      list.assign(list.size() * 2, u'\0');
      size = static_cast<std::uint32_t>(list.size() * 2);
    }
    std::string names = plat::utf16ToUtf8(list.c_str());
    std::size_t start = 0;
    // A start past the end ends the loop. The ZANDOR and interface sections fail the type test, so
    // connections ends at 1000.
    while (start < names.size()) {
      std::size_t comma = names.find(',', start);
      if (comma == std::string::npos) comma = names.size();
      const std::string name = names.substr(start, comma - start);
      start = comma + 1;
      c.SetSection(name.c_str());
      if (narrowField(c, u"SectionType") != "CONNECTION") continue;
      std::uint32_t flag = 0;
      std::uint16_t number = 0;
      c.GetValue(u"Compression", flag);
      c.GetValue(u"Encryption", number);
      c.GetValue(u"CreateDefaultRoute", flag);
      c.GetValue(u"Authentication", number);
      c.GetValue(u"OneButtonConnect", flag);
      benchmark::DoNotOptimize(narrowField(c, u"Backup"));
      benchmark::DoNotOptimize(narrowField(c, u"AutoStart"));
      const std::string preferred = narrowField(c, u"PreferredInterface");
      // Switches to the interface section named by the connection to read its NetworkDLL.
      c.SetSection(preferred.c_str());
      benchmark::DoNotOptimize(narrowField(c, u"NetworkDLL"));
      ++connections;
    }
  }
  state.counters["connections"] = connections;
}

BENCHMARK(BM_ManagerOpensTheFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StoreReadsTheSameKeys)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Both figures are CPU time. The goal of 3 appears only in the printed text and is not checked.
void printRatio(const benchratio::Figures& f) {
  double manager, store;
  if (f.both("BM_ManagerOpensTheFile", "BM_StoreReadsTheSameKeys", &manager, &store))
    std::printf("\nOpening %d connections: manager shown / store alone = %.2f (CPU time; goal: within 3)\n",
                kConnections, manager / store);
}

}  // namespace

// Runs in a trace environment with its own runtime folder, whose install gets the language
// library, the pictures and the generated ZANDOR.INI. Qt starts offscreen with an 800 x 600 work
// area before any run.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  zantest::TraceEnv env;
  g_env = &env;
  plat::setRuntimeDir(env.dir() / "run");
  std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so", env.install() + "/zanmsg.so");
  std::filesystem::copy(std::string(ZAN_INSTALL_DIR) + "/pictures", env.install() + "/pictures",
                        std::filesystem::copy_options::recursive);
  const std::string text = fileText();
  zantest::writeFile(env.install() + "/ZANDOR.INI", text);
  int qtArgc = 1;
  plat::qt::Screen screen(qtArgc, argv);
  plat::setWorkArea({0, 0, 800, 600});
  benchratio::runAll(&argc, argv, benchratio::Reporter(benchratio::cpuTime(), printRatio, benchratio::Key::Function));
  plat::setRuntimeDir("");
  return 0;
}
