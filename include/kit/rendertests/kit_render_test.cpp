// The kit's dialogs as a person sees them, rendered offscreen: the wizard
// with its modem panel and its finish panel, the chooser as the modem panel
// opens it (widened, with its label), and the serial-port page in a host.
// Pictures go to render/kit_*.png; no text may be clipped.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <functional>

#include "../tests/kit_fixture.h"
#include "kit/finishpanel.h"
#include "kit/modempanel.h"
#include "kit/rdnconfig.h"
#include "kit/selectdialog.h"
#include "kit/serialportpage.h"
#include "plat/qtscreen.h"
#include "plat/ui.h"
#include "zan/libservices.h"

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

int g_argc = 1;
char g_arg0[] = "kit_render_tests";
char* g_argv[] = {g_arg0, nullptr};

class KitRender : public KitEnv {
 protected:
  void SetUp() override {
    KitEnv::SetUp();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    screen = std::make_unique<plat::qt::Screen>(g_argc, g_argv);
    out = std::filesystem::path(ZAN_TEST_BIN_DIR) / "render";
    std::filesystem::create_directories(out);
  }
  void TearDown() override {
    screen.reset();
    KitEnv::TearDown();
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
  plat::DialogTemplate t;
  t.cx = 230;
  t.cy = 140;
  t.style = plat::WS_POPUP | plat::WS_VISIBLE | plat::WS_CAPTION;
  t.caption = "Modem";
  CWnd host;
  ASSERT_TRUE(host.Attach(plat::createDialogIndirect(t, 0, {})));
  SerialPortPage page(cfg.get(), &host, kit::kDataradio);
  page.CreatePage();
  page.Show();
  picture(page.m_hWnd, "kit_serial_port_page");
  picture(host.m_hWnd, "kit_serial_port_page_in_host");
  plat::destroyWindow(host.Detach());
}

}  // namespace
