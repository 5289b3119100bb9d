// The dialer's dialogs as a person sees them, in every language, rendered
// offscreen to render/dial_*.png; no text may be clipped and no control may
// overlap another or leave its dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../tests/dialog_fixture.h"
#include "certlogondlg.h"
#include "logondlg.h"
#include "passworddlg.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zan/render_check.h"
#include "zantest/temp_dir.h"

namespace {

class LanguageDialogs : public dialtest::DialogTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    dialtest::DialogTest::SetUp();
    const std::string code = GetParam();
    if (!code.empty()) {
      const std::string lib = "zanmsg_" + code + ".so";
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + lib, env.install() + "/" + lib);
      testing_support::writeFile(env.install() + "/ZANDOR.INI", "[ZANDOR]\r\nDefaultLanguage=" + code + "\r\n");
    }
    render_ = std::make_unique<zan::test::RenderCheck>();
  }
  void TearDown() override {
    render_.reset();
    dialtest::DialogTest::TearDown();
  }
  std::string name(const char* dialog) const {
    const std::string code = GetParam();
    return std::string("dial_") + dialog + (code.empty() ? "" : "_" + code);
  }
  std::unique_ptr<zan::test::RenderCheck> render_;
};

TEST_P(LanguageDialogs, DialogsFitTheirTexts) {
  zandial::CPasswordDlg password(nullptr);
  ASSERT_TRUE(password.Create(zandial::IDD_PASSWORD, nullptr));
  // The language asked for is the one shown.
  const std::string code = GetParam();
  EXPECT_EQ(plat::getWindowText(password.m_hWnd), code == "fr"   ? "Mot de passe"
                                                  : code == "de" ? "Kennwort"
                                                                 : "Password");
  render_->picture(password.m_hWnd, name("password"));
  zandial::CNewPasswordDlg newPassword(nullptr);
  ASSERT_TRUE(newPassword.Create(zandial::IDD_NEW_PASSWORD, nullptr));
  render_->picture(newPassword.m_hWnd, name("newpassword"));
  zandial::CAuthenticateDlg authenticate(nullptr);
  ASSERT_TRUE(authenticate.Create(zandial::IDD_AUTHENTICATE, nullptr));
  render_->picture(authenticate.m_hWnd, name("authenticate"));
  zandial::CCertLogonDlg certificate(nullptr);
  ASSERT_TRUE(certificate.Create(zandial::IDD_CERT_LOGON, nullptr));
  render_->picture(certificate.m_hWnd, name("certlogon"));
  // Every field and the settings button shown: a dial-up interface.
  testing_support::writeFile(env.install() + "/ZANDOR.INI", "[ZANDOR]\r\nDefaultLanguage=" + code +
                                                                "\r\n[Office]\r\nPreferredInterface=If\r\n"
                                                                "[If]\r\nUseLan=0\r\n");
  zandial::DialerValues values;
  values.connection = "Office";
  zandial::CLogonDlg logon(nullptr, values, [] { return 1; });
  ASSERT_TRUE(logon.Create(zandial::IDD_LOGON, nullptr));
  EXPECT_NE(plat::getWindowLong(plat::getDlgItem(logon.m_hWnd, zandial::IDC_LOGON_SETTINGS), plat::GWL_STYLE) &
                plat::WS_VISIBLE,
            0);
  render_->picture(logon.m_hWnd, name("logon"));
}

INSTANTIATE_TEST_SUITE_P(Dialer, LanguageDialogs, ::testing::Values("", "fr", "de"));

}  // namespace
