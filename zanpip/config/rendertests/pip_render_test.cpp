// The private-IP wizard and pages as a person sees them, rendered offscreen
// from the built plug-in: every panel of the dial-up chain and every page.
// Pictures go to render/pip_*.png; no text may be clipped.
#include <QImage>
#include <filesystem>

#include "../tests/pip_config_env.h"
#include "plat/qtscreen.h"

namespace {

using namespace piptest;

int g_argc = 1;
char g_arg0[] = "zanpip_render_tests";
char* g_argv[] = {g_arg0, nullptr};

class PipRender : public PipConfigEnv {
 protected:
  void SetUp() override {
    PipConfigEnv::SetUp();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    screen = std::make_unique<plat::qt::Screen>(g_argc, g_argv);
    out = std::filesystem::path(ZAN_TEST_BIN_DIR) / "render";
    std::filesystem::create_directories(out);
  }
  void TearDown() override {
    screen.reset();
    PipConfigEnv::TearDown();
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

  std::unique_ptr<plat::qt::Screen> screen;
  std::filesystem::path out;
};

TEST_F(PipRender, TheWizardThroughTheDialUpChain) {
  TestScript s;
  s.then([this](plat::HWND dlg) { picture(dlg, "pip_wizard_gateway"); })
      .type(1074, "gateway.example")
      .click(1247)
      .then([this](plat::HWND dlg) {
        EXPECT_TRUE(panelWithControlShows(dlg, 1057));
        picture(dlg, "pip_wizard_entry");
      })
      .click(1247)
      .type(1072, "alice")
      .type(1073, "secret")
      .then([this](plat::HWND dlg) {
        EXPECT_TRUE(panelWithControlShows(dlg, 1072));
        picture(dlg, "pip_wizard_account");
      })
      .click(1247)
      .then([this](plat::HWND dlg) { picture(dlg, "pip_wizard_finish"); })
      .click(1248)
      .click(1248)
      .click(1248)
      .click(1248);
  EXPECT_EQ(runWizard(), RDN_CONFIG_BACK);
}

TEST_F(PipRender, EveryPageInItsHost) {
  wtlsLibrary("whole");
  writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\nUseLan=0\r\nGatewayAddress=gateway.example\r\n"
           "SendPort=8889\r\nReceivePort=8889\r\nBandwidth=10000000\r\nRasPhoneBookEntry=Home line\r\n"
           "RasUserid=alice\r\nEnableWTLS=1\r\nEnableWTLSVerify=1\r\n");
  load();
  auto p = pages();
  ASSERT_EQ(p->count, 4);
  const std::pair<unsigned, const char*> named[] = {
      {327, "pip_page_gateway"}, {334, "pip_page_bandwidth"}, {329, "pip_page_dialup"}, {321, "pip_page_wtls"}};
  for (const auto& [id, name] : named) {
    ChildPage* page = shown(*p, id);
    ASSERT_NE(page, nullptr);
    picture(page->m_hWnd, name);
    page->Hide();
  }
}

}  // namespace
