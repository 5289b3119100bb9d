// The private-IP wizard and pages as a person sees them, rendered offscreen:
// every panel of the dial-up chain and every page in its host. Pictures go
// to render/pip_*.png; no text may be clipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../tests/pip_phonebook.h"
#include "config/pipconfigui.h"
#include "kit/childpage.h"
#include "kit/rdnconfig.h"
#include "kit/wizardpanel.h"
#include "plat/ras.h"
#include "plat/ui.h"
#include "zan/zanconfig.h"
#include "zansfc/zansfc.h"
#include "zantest/config_ui_env.h"
#include "zantest/render_check.h"
#include "zantest/ui_recorder.h"

namespace {

class PipRender : public zantest::RenderTest<zantest::ConfigUiTest> {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    copyInstalled("zanpip.pro");
    std::filesystem::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/pipwtls_whole.so", install() + "/zanwtlsport.so");
    writeIni(
        "[ConnInt1]\r\nSectionType=INTERFACE\r\nUseLan=0\r\nGatewayAddress=gateway.example\r\n"
        "SendPort=8889\r\nReceivePort=8889\r\nBandwidth=10000000\r\nRasPhoneBookEntry=Home line\r\n"
        "RasUserid=alice\r\nEnableWTLS=1\r\nEnableWTLSVerify=1\r\n");
  }

  piptest::Phonebook phonebook;
  plat::ScopedRas ras{phonebook};
};

TEST_F(PipRender, TheWizardThroughTheDialUpChain) {
  ZANConfig cfg;
  cfg.SetSection("ConnInt1");
  RDNConfigDialog wizard(&cfg, nullptr);
  ASSERT_TRUE(wizard.Create(kit::IDD_WIZARD, nullptr));
  picture(wizard.m_hWnd, "pip_wizard_gateway");
  const char* names[] = {"pip_wizard_entry", "pip_wizard_account", "pip_wizard_finish"};
  for (const char* name : names) {
    zantest::TestScript s;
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
  zantest::PageHost host(plat::WS_POPUP | plat::WS_VISIBLE | plat::WS_CAPTION, 230, 140, "Interface");
  // Made here on the test's own configuration object: the module-wide one
  // belongs to a loaded plug-in, which the connection manager unloads.
  ZANConfig cfg;
  cfg.SetSection("ConnInt1");
  GatewayPage gateway(&cfg, host.wnd());
  BandwidthPage bandwidth(&cfg, host.wnd());
  RasPage dialup(&cfg, host.wnd());
  WtlsPage wtls(&cfg, host.wnd());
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
}

}  // namespace
