// The kit's dialogs as a person sees them, rendered offscreen: the wizard
// with its modem panel and its finish panel, the chooser as the modem panel
// opens it (widened, with its label), and the serial-port page in a host.
// Pictures go to render/kit_*.png; no text may be clipped.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../tests/kit_fixture.h"
#include "kit/finishpanel.h"
#include "kit/modempanel.h"
#include "kit/rdnconfig.h"
#include "kit/selectdialog.h"
#include "kit/serialportpage.h"
#include "plat/ui.h"
#include "zan/libservices.h"
#include "zan/render_check.h"

using namespace kittest;

void RDNConfigDialog::OnInitDialog() {
  auto* modem = new ModemPanel(m_config, this, kit::kDataradio, GetResourceHandle());
  modem->CreatePanel();
  auto* finish = new FinishPanel(this, kit::IDD_FINISH_PANEL, GetResourceHandle());
  finish->CreatePanel();
  modem->SetNext(finish);
  finish->SetPrev(modem);
  SetFirstPanel(modem);
  WizardDialog::OnInitDialog();
  SetWindowTextA(kit::LoadResourceString(kit::IDS_WIZARD_TITLE, 255).c_str());
  modem->Show();
}

namespace {

class KitRender : public zan::test::RenderTest<KitEnv> {};

TEST_F(KitRender, TheWizardWithItsModemAndFinishPanels) {
  addLine("DataRadio DMP Radio Modem");
  addLine("DataRadio DMP Radio Modem 9600");
  auto cfg = config();
  RDNConfigDialog wizard(cfg.get(), nullptr);
  ASSERT_TRUE(wizard.Create(kit::IDD_WIZARD, nullptr));
  picture(wizard.m_hWnd, "kit_wizard_modem");
  // Every panel lies inside the frame's client area, above its buttons.
  const plat::Rect client = plat::clientToScreen(wizard.m_hWnd, plat::getClientRect(wizard.m_hWnd));
  for (WizardPanel* p = wizard.GetFirstPanel(); p != nullptr; p = p->GetNext()) {
    const plat::Rect r = plat::getWindowRect(p->m_hWnd);
    EXPECT_LE(r.right, client.right) << p->GetDialogId();
    EXPECT_LE(r.bottom, plat::getWindowRect(plat::getDlgItem(wizard.m_hWnd, kit::IDC_WIZARD_BACK)).top)
        << p->GetDialogId();
  }
  testing_support::TestScript s;
  s.setTarget(wizard.m_hWnd);
  s.click(kit::IDC_WIZARD_NEXT);
  EXPECT_TRUE(s.runSteps());
  EXPECT_TRUE(plat::isWindowVisible(wizard.GetFirstPanel()->GetNext()->m_hWnd));
  picture(wizard.m_hWnd, "kit_wizard_finish");
}

TEST_F(KitRender, TheChooserWidenedWithItsLabel) {
  ZANConfig modems(plat::utf8ToUtf16(install() + "/modems.ini").c_str());
  modems.SetSection("DATARADIO");
  SelectDialog chooser(nullptr, "Vendor Radio Modem 4800", &modems);
  ASSERT_TRUE(chooser.Create(kit::IDD_SELECT, nullptr));
  chooser.Show();
  picture(chooser.m_hWnd, "kit_select");
}

TEST_F(KitRender, TheSerialPortPageInItsHost) {
  writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\nSerialPort=DataRadio DMP Radio Modem\r\n");
  auto cfg = config();
  zan::test::PageHost host(plat::WS_POPUP | plat::WS_VISIBLE | plat::WS_CAPTION, 230, 140, "Modem");
  SerialPortPage page(cfg.get(), host.wnd(), kit::kDataradio);
  page.CreatePage();
  page.Show();
  picture(page.m_hWnd, "kit_serial_port_page");
  picture(host.hwnd(), "kit_serial_port_page_in_host");
}

}  // namespace
