// The dialer's dialogs as a person sees them, in every language, rendered
// offscreen to render/dial_*.png; no text may be clipped and no control may
// overlap another or leave its dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "../tests/dialog_fixture.h"
#include "certlogondlg.h"
#include "connectdlg.h"
#include "dlgitem.h"
#include "logondlg.h"
#include "passworddlg.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zantest/render_check.h"
#include "zantest/temp_dir.h"

namespace {

// Writes ZANDOR.INI only for a non-empty code, so the English run has no DefaultLanguage setting.
class LanguageDialogs : public dialtest::DialogTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    dialtest::DialogTest::SetUp();
    const std::string code = GetParam();
    if (!code.empty()) {
      const std::string lib = "zanmsg_" + code + ".so";
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + lib, env.install() + "/" + lib);
      zantest::writeFile(env.install() + "/ZANDOR.INI", "[ZANDOR]\r\nDefaultLanguage=" + code + "\r\n");
    }
    render_ = std::make_unique<zantest::RenderCheck>();
  }
  void TearDown() override {
    render_.reset();
    dialtest::DialogTest::TearDown();
  }
  // Gives dial_logon for the English run and dial_logon_de for German.
  std::string name(const char* dialog) const {
    const std::string code = GetParam();
    return std::string("dial_") + dialog + (code.empty() ? "" : "_" + code);
  }
  std::unique_ptr<zantest::RenderCheck> render_;
};

// A core that takes every call and says nothing.
class QuietApi : public zandial::ConnectApi {
 public:
  eRC OpenApi(plat::HWND) override { return eOK; }
  eRC CloseApi() override { return eOK; }
  eRC GetConnectionInfo() override { return eOK; }
  // Sets the handle to 1 before reporting success; the comma expression yields eOK after the
  // assignment.
  eRC OpenInterface(const char16_t*, const char16_t*, std::uint32_t* handle) override { return *handle = 1, eOK; }
  eRC GetNetworkCapabilities(std::uint32_t) override { return eOK; }
  eRC GetSignalStrength(std::uint32_t) override { return eOK; }
  eRC SendRedialMessage(std::uint32_t) override { return eOK; }
  eRC Logon(const char16_t*, const char16_t*, const char16_t*, const char16_t*) override { return eOK; }
  eRC Logoff() override { return eOK; }
  eRC Authenticate(const char16_t*, const char16_t*) override { return eOK; }
  eRC ChangePassword(const char16_t*, const char16_t*) override { return eOK; }
  eRC Shutdown() override { return eOK; }
  // Releases with ::operator delete, matching how deliver allocates each event.
  eRC FreeEventMemory(ApiEvent* e) override { return ::operator delete(e), eOK; }
};

// Hands the dialog one event as the client library would post it.
void deliver(plat::HWND dlg, std::int32_t code, std::int32_t result, std::int32_t v1 = 0, std::int32_t v2 = 0) {
  // Raw ::operator new and memset give a zeroed event without running a constructor, so only the
  // fields set below carry values.
  auto* e = static_cast<ApiEvent*>(::operator new(sizeof(ApiEvent)));
  std::memset(e, 0, sizeof(ApiEvent));
  e->code = code;
  e->result = result;
  e->value1 = v1;
  e->value2 = v2;
  plat::sendMessage(dlg, WM_API_EVENT, 0, reinterpret_cast<plat::LPARAM>(e));
}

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
  zantest::writeFile(env.install() + "/ZANDOR.INI", "[ZANDOR]\r\nDefaultLanguage=" + code +
                                                        "\r\n[Office]\r\nPreferredInterface=If\r\n"
                                                        "[If]\r\nUseLan=0\r\n");
  // ZANDOR.INI is rewritten before the logon dialog is built, so the dial-up interface decides its
  // layout.
  zandial::DialerValues values;
  values.connection = "Office";
  // The connect callback reports 1, connected, without dialling.
  zandial::CLogonDlg logon(nullptr, values, [] { return 1; });
  ASSERT_TRUE(logon.Create(zandial::IDD_LOGON, nullptr));
  // UseLan=0 makes DecideLogonLayout set changeSettingsShown, so the settings button is expected
  // to carry WS_VISIBLE.
  EXPECT_NE(plat::getWindowLong(plat::getDlgItem(logon.m_hWnd, zandial::IDC_LOGON_SETTINGS), plat::GWL_STYLE) &
                plat::WS_VISIBLE,
            0);
  render_->picture(logon.m_hWnd, name("logon"));

  // The connect dialog while connecting.
  std::filesystem::copy(std::string(ZAN_INSTALL_DIR) + "/pictures", env.install() + "/pictures");
  // skip_existing leaves in place a trace library that is already in the install.
  std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zantrace.so", env.install() + "/zantrace.so",
                             std::filesystem::copy_options::skip_existing);
  QuietApi api;
  zandial::ConnectSetup setup;
  setup.connection = "Office";
  // The title is built the way the dialer shows it: the IDS_CONNECT_TO text followed by the
  // connection's name.
  setup.title = zandial::CResString(zandial::IDS_CONNECT_TO).str() + "Office";
  zandial::DialerValues run;
  int exitCode = -1;
  // exitCode starts at -1, and the last callback ignores what it is given.
  zandial::CConnectDlg dlg(nullptr, setup, run, exitCode, api, [](const std::string&, int) {});
  ASSERT_TRUE(dlg.Create(zandial::IDD_CONNECT, nullptr));
  // The network reached, with a redial counting down (the longest line and
  // the redial button shown).
  deliver(dlg.m_hWnd, eMsg_AdapterInitialized, eOK);
  deliver(dlg.m_hWnd, eMsg_RedialAttempt, eOK, 25, (2 << 16) | 3);
  render_->picture(dlg.m_hWnd, name("connect_redial"));
  // Each later event moves the dialog on, and a picture is taken in the state that event leaves:
  // pending redial, interface opened, then shut down.
  deliver(dlg.m_hWnd, eMsg_RedialAttempt, eOperationPending);
  deliver(dlg.m_hWnd, eMsg_OpenInterface, eOK);
  render_->picture(dlg.m_hWnd, name("connect_logon"));
  deliver(dlg.m_hWnd, eMsg_Shutdown, eOK);
  render_->picture(dlg.m_hWnd, name("connect_failed"));
  // The dialog was created with Create rather than run, so the test destroys its window itself.
  plat::destroyControl(dlg.m_hWnd);
}

// Each language writes its own set of pictures, named by the fixture's name().
INSTANTIATE_TEST_SUITE_P(Dialer, LanguageDialogs, ::testing::Values("", "fr", "de"));

}  // namespace
