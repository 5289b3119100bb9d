// The private-IP wizard and pages as a person sees them, rendered offscreen:
// every panel of the dial-up chain and every page in its host. Pictures go
// to render/pip_*.png; no text may be clipped.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <memory>

#include "kit/childpage.h"
#include "kit/rdnconfig.h"
#include "kit/wizardpanel.h"
#include "config/pipconfigui.h"
#include "plat/qtscreen.h"
#include "plat/ras.h"
#include "plat/runtimedir.h"
#include "plat/ui.h"
#include "zan/zanconfig.h"
#include "zansfc/zansfc.h"
#include "zantest/trace_env.h"
#include "zantest/ui_recorder.h"

namespace {

int g_argc = 1;
char g_arg0[] = "zanpip_render_tests";
char* g_argv[] = {g_arg0, nullptr};

// Two phonebook entries; nothing is dialled.
class Phonebook : public plat::RasBackend {
 public:
  plat::DWORD dial(const plat::RasDialExtensions*, const plat::RasDialParams&, plat::RASDIALFUNC1,
                   plat::HRASCONN&) override {
    return 623;
  }
  plat::DWORD enumConnections(std::vector<plat::RasConnection>& out) override {
    out.clear();
    return 0;
  }
  plat::DWORD connectStatus(plat::HRASCONN, plat::RasConnStatus&) override { return 6; }
  plat::DWORD hangUp(plat::HRASCONN) override { return 6; }
  plat::DWORD entryProperties(const std::string&, plat::RasEntry&) override { return 623; }
  plat::DWORD enumEntries(std::vector<std::string>& out) override {
    out = {"Office line", "Home line"};
    return 0;
  }
};

class PipRender : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    for (const char* f : {"zanmsg.so", "zanpip.pro"})
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, env.install() + "/" + f);
    std::filesystem::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/pipwtls_whole.so", env.install() + "/zanwtlsport.so");
    testing_support::writeFile(
        env.install() + "/ZANDOR.INI",
        "[ConnInt1]\r\nSectionType=INTERFACE\r\nUseLan=0\r\nGatewayAddress=gateway.example\r\n"
        "SendPort=8889\r\nReceivePort=8889\r\nBandwidth=10000000\r\nRasPhoneBookEntry=Home line\r\n"
        "RasUserid=alice\r\nEnableWTLS=1\r\nEnableWTLSVerify=1\r\n");
    app.SetInstanceHandle(nullptr);
    app.SetNoAutoExit(1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    screen = std::make_unique<plat::qt::Screen>(g_argc, g_argv);
    out = std::filesystem::path(ZAN_TEST_BIN_DIR) / "render";
    std::filesystem::create_directories(out);
  }
  void TearDown() override {
    screen.reset();
    plat::setRuntimeDir("");
  }
  // Renders the window to render/<name>.png; its texts must all fit.
  void picture(plat::HWND hwnd, const std::string& name) {
    SCOPED_TRACE(name);
    const std::string png = (out / (name + ".png")).string();
    for (const auto& m : plat::qt::textsThatDoNotFit(hwnd))
      ADD_FAILURE() << "control " << m.id << " \"" << m.text << "\" needs " << m.needed << " px, has " << m.available;
    ASSERT_TRUE(plat::qt::renderWindow(hwnd, png));
    const QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), plat::getClientRect(hwnd).width());
  }

  testing_support::TraceEnv env;
  CWinApp app;
  Phonebook phonebook;
  plat::ScopedRas ras{phonebook};
  std::unique_ptr<plat::qt::Screen> screen;
  std::filesystem::path out;
};

TEST_F(PipRender, TheWizardThroughTheDialUpChain) {
  ZANConfig cfg;
  cfg.SetSection("ConnInt1");
  RDNConfigDialog wizard(&cfg, nullptr);
  ASSERT_TRUE(wizard.Create(kit::IDD_WIZARD, nullptr));
  picture(wizard.m_hWnd, "pip_wizard_gateway");
  const char* names[] = {"pip_wizard_entry", "pip_wizard_account", "pip_wizard_finish"};
  for (const char* name : names) {
    testing_support::TestScript s;
    s.setTarget(wizard.m_hWnd);
    if (std::string(name) == "pip_wizard_finish") s.type(1072, "alice").type(1073, "secret");
    s.click(kit::IDC_WIZARD_NEXT);
    ASSERT_TRUE(s.runSteps());
    ASSERT_NE(wizard.GetCurrentPanel(), nullptr);
    EXPECT_TRUE(plat::isWindowVisible(wizard.GetCurrentPanel()->m_hWnd));
    picture(wizard.m_hWnd, name);
  }
  EXPECT_EQ(wizard.GetCurrentPanel()->GetNext(), nullptr) << "the finish panel ends the chain";
}

TEST_F(PipRender, EveryPageInItsHost) {
  plat::DialogTemplate t;
  t.cx = 230;
  t.cy = 140;
  t.style = plat::WS_POPUP | plat::WS_VISIBLE | plat::WS_CAPTION;
  t.caption = "Interface";
  CWnd host;
  ASSERT_TRUE(host.Attach(plat::createDialogIndirect(t, 0, {})));
  // Made here on the test's own configuration object: the module-wide one
  // belongs to a loaded plug-in, which the connection manager unloads.
  ZANConfig cfg;
  cfg.SetSection("ConnInt1");
  GatewayPage gateway(&cfg, &host);
  BandwidthPage bandwidth(&cfg, &host);
  RasPage dialup(&cfg, &host);
  WtlsPage wtls(&cfg, &host);
  const std::pair<ChildPage*, const char*> pages[] = {{&gateway, "pip_page_gateway"},
                                                      {&bandwidth, "pip_page_bandwidth"},
                                                      {&dialup, "pip_page_dialup"},
                                                      {&wtls, "pip_page_wtls"}};
  for (const auto& [page, name] : pages) {
    page->CreatePage();
    page->Show();
    picture(page->m_hWnd, name);
    page->Hide();
  }
  plat::destroyWindow(host.Detach());
}

}  // namespace
