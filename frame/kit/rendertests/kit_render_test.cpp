// The kit's dialogs as a person sees them, rendered offscreen: the wizard
// with its modem panel and its finish panel, the chooser as the modem panel
// opens it (widened, with its label), and the serial-port page in a host.
// Pictures go to render/kit_*.png; no text may be clipped.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../tests/kit_fixture.h"
#include "kit/finishpanel.h"
#include "kit/modempanel.h"
#include "kit/rdnconfig.h"
#include "kit/selectdialog.h"
#include "kit/serialportpage.h"
#include "plat/qtwidgets.h"
#include "plat/ui.h"
#include "zan/libservices.h"
#include "zantest/render_check.h"

using namespace kittest;

// The DataRadio driver's wizard: the modem panel and the finish panel.
void RDNConfigDialog::OnInitDialog() { ShowModemWizard(kit::kDataradio, {}, kit::IDS_WIZARD_TITLE); }

namespace {

class KitRender : public zantest::RenderTest<KitEnv> {};

TEST_F(KitRender, TheWizardWithItsModemAndFinishPanels) {
  addLine("DataRadio DMP Radio Modem");
  addLine("DataRadio DMP Radio Modem 9600");
  auto cfg = config();
  RDNConfigDialog wizard(cfg.get(), nullptr);
  ASSERT_TRUE(wizard.Create(kit::IDD_WIZARD, nullptr));
  // The heading says what this wizard sets up; the band shows its picture.
  EXPECT_EQ(plat::getDlgItemText(wizard.m_hWnd, kit::IDC_WIZARD_HEADING),
            "Set up the modem for the DataRadio radio network.");
  const auto image = static_cast<plat::HIMAGE>(
      plat::sendDlgItemMessage(wizard.m_hWnd, kit::IDC_WIZARD_PICTURE, plat::STM_GETIMAGE, plat::IMAGE_BITMAP, 0));
  EXPECT_TRUE(std::filesystem::is_regular_file(plat::imagePath(image))) << plat::imagePath(image);
  picture(wizard.m_hWnd, "kit_wizard_modem");
  // Every panel lies inside the frame's client area, above its buttons.
  const plat::Rect client = plat::clientToScreen(wizard.m_hWnd, plat::getClientRect(wizard.m_hWnd));
  for (WizardPanel* p = wizard.GetFirstPanel(); p != nullptr; p = p->GetNext()) {
    const plat::Rect r = plat::getWindowRect(p->m_hWnd);
    EXPECT_LE(r.right, client.right) << p->GetDialogId();
    EXPECT_LE(r.bottom, plat::getWindowRect(plat::getDlgItem(wizard.m_hWnd, kit::IDC_WIZARD_BACK)).top)
        << p->GetDialogId();
  }
  zantest::TestScript s;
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
  zantest::PageHost host(plat::WS_POPUP | plat::WS_VISIBLE | plat::WS_CAPTION, 230, 140, "Modem");
  SerialPortPage page(cfg.get(), host.wnd(), kit::kDataradio);
  page.CreatePage();
  page.Show();
  picture(page.m_hWnd, "kit_serial_port_page");
  picture(host.hwnd(), "kit_serial_port_page_in_host");
}

// Enter on screen presses the button a person sees focused: Cancel asks
// before anything happens, on the modem panel and on the finish panel
// (where the default button would save and end the wizard).
TEST_F(KitRender, EnterOnTheFocusedCancelButtonAsksToCancel) {
  addLine("DataRadio DMP Radio Modem");
  auto cfg = config();
  RDNConfigDialog wizard(cfg.get(), nullptr);
  ASSERT_TRUE(wizard.Create(kit::IDD_WIZARD, nullptr));
  QWidget* frame = plat::qt::widgetOf(wizard.m_hWnd);
  ASSERT_NE(frame, nullptr);
  frame->show();
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame, 2000));
  QWidget* cancel = plat::qt::widgetOf(plat::getDlgItem(wizard.m_hWnd, plat::IDCANCEL));
  ASSERT_NE(cancel, nullptr);
  const auto tabToCancel = [&] {
    for (int i = 0; i < 10 && QApplication::focusWidget() != cancel; ++i)
      QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : frame, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), cancel);
    EXPECT_EQ(plat::getFocus(), plat::getDlgItem(wizard.m_hWnd, plat::IDCANCEL));
  };
  // The cancel question, answered No on screen; what it asked is kept.
  std::vector<std::string> asked;
  const auto answerNo = [&] {
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        asked.push_back(box->text().toStdString());
        box->button(QMessageBox::No)->click();
      }
    });
  };
  WizardPanel* modem = wizard.GetFirstPanel();
  tabToCancel();
  answerNo();
  QTest::keyClick(cancel, Qt::Key_Return);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(wizard.GetCurrentPanel(), modem) << "Enter on Cancel did not move the wizard on";

  QTest::mouseClick(plat::qt::widgetOf(plat::getDlgItem(wizard.m_hWnd, kit::IDC_WIZARD_NEXT)), Qt::LeftButton);
  ASSERT_EQ(wizard.GetCurrentPanel(), modem->GetNext());
  ASSERT_TRUE(wizard.IsFinish());
  // The frame is the active window again once the box has gone, as a
  // window manager makes it.
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame, 2000));
  tabToCancel();
  answerNo();
  QTest::keyClick(cancel, Qt::Key_Return);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(plat::isWindowVisible(wizard.m_hWnd)) << "Enter on Cancel did not finish the wizard";
  EXPECT_EQ(wizard.GetCurrentPanel(), modem->GetNext());
}

}  // namespace
