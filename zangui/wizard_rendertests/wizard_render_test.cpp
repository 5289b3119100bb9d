// The new-connection wizard's pages as a person sees them, in every
// language, rendered offscreen to render/wizard_*.png; no text may be
// clipped and no control may overlap another or leave its dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../tests/gui_fixture.h"
#include "connection.h"
#include "plat/ui.h"
#include "wizard.h"
#include "zantest/render_check.h"
#include "zantest/ui_recorder.h"

namespace {

// Each instance takes a language code; the empty code runs the default language.
class WizardPages : public guitest::GuiTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    guitest::GuiTest::SetUp();
    const std::string code = GetParam();
    // InterfaceIndex is always written. DefaultLanguage is added only when a code is given.
    std::string ini = "[ZANDOR]\r\nInterfaceIndex=1\r\n";
    if (!code.empty()) {
      // For example, code "fr" copies zanmsg_fr.so into the test install folder.
      const std::string lib = "zanmsg_" + code + ".so";
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + lib, env.install() + "/" + lib);
      ini += "DefaultLanguage=" + code + "\r\n";
    }
    // The pictures folder is copied only when the install folder has one.
    if (std::filesystem::is_directory(std::string(ZAN_INSTALL_DIR) + "/pictures"))
      std::filesystem::copy(std::string(ZAN_INSTALL_DIR) + "/pictures", env.install() + "/pictures",
                            std::filesystem::copy_options::recursive);
    // The two CONNECTION sections match the names handed to the wizard, so the backup page lists
    // "Work".
    writeIni(ini + "[Home]\r\nSectionType=CONNECTION\r\n[Work]\r\nSectionType=CONNECTION\r\n");
    render_ = std::make_unique<zantest::RenderCheck>();
  }
  void TearDown() override {
    // Released before the base fixture's teardown, the reverse of SetUp's order.
    render_.reset();
    guitest::GuiTest::TearDown();
  }
  // For example, page "backup" with code "de" gives "wizard_backup_de", and with the empty code
  // gives "wizard_backup".
  std::string name(const char* page) const {
    const std::string code = GetParam();
    return std::string("wizard_") + page + (code.empty() ? "" : "_" + code);
  }
  std::unique_ptr<zantest::RenderCheck> render_;
};

TEST_P(WizardPages, EveryPageFitsItsTexts) {
  CguiConnection connection;
  CguiWizard wizard(nullptr, &connection, 1, {"Home", "Work"});
  ASSERT_TRUE(wizard.Create(zangui::IDD_WIZARD, nullptr));
  plat::showWindow(wizard.m_hWnd, plat::SW_SHOW);
  zantest::TestScript s;
  s.setTarget(wizard.m_hWnd);
  s.type(zangui::IDC_NAME_EDIT, "Office");
  // Steps are queued on the script and run together. The page is checked before each picture so
  // that a stalled step fails the test instead of rendering the wrong page.
  ASSERT_TRUE(s.runSteps());
  ASSERT_EQ(wizard.CurrentPage()->TemplateId(), zangui::IDD_NAME_PAGE);
  render_->picture(wizard.m_hWnd, name("name"));
  // Picking a backup renders the backup page with its list enabled and "Work" selected.
  s.click(zangui::IDC_WIZARD_NEXT).click(zangui::IDC_BACKUP_USE).pickText(zangui::IDC_BACKUP_LIST, "Work");
  ASSERT_TRUE(s.runSteps());
  ASSERT_EQ(wizard.CurrentPage()->TemplateId(), zangui::IDD_BACKUP_PAGE);
  render_->picture(wizard.m_hWnd, name("backup"));
  s.click(zangui::IDC_WIZARD_NEXT);
  ASSERT_TRUE(s.runSteps());
  ASSERT_EQ(wizard.CurrentPage()->TemplateId(), zangui::IDD_NET_PAGE);
  // The six drivers the installer registers, by their names in the language.
  EXPECT_EQ(plat::sendDlgItemMessage(plat::getParent(plat::getFocus()), zangui::IDC_NET_LIST, plat::LB_GETCOUNT, 0, 0),
            6);
  render_->picture(wizard.m_hWnd, name("network"));
}

// Three runs: the default language, then French and German.
INSTANTIATE_TEST_SUITE_P(Manager, WizardPages, ::testing::Values("", "fr", "de"));

}  // namespace
