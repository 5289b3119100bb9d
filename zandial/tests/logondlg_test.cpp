// The logon dialog driven through the script driver on a file of the
// test's own: what it shows, what it refuses, what it stores, and the
// connection tried once the values are complete.
#include <gtest/gtest.h>

#include <string>

#include "dialog_fixture.h"
#include "dlgitem.h"
#include "logondlg.h"
#include "passworddlg.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zan/zanconfig.h"
#include "zantest/ini_readback.h"
#include "zantest/temp_dir.h"
#include "zantest/ui_recorder.h"

using zantest::TestScript;

namespace {

// Fixture around the install's ZANDOR.INI; `value` reads a key of [Office] straight from the file
// on disk.
class DialerLogonDialog : public dialtest::DialogTest {
 protected:
  void write(const std::string& text) { zantest::writeFile(ini(), text); }
  std::string ini() const { return env.install() + "/ZANDOR.INI"; }
  std::optional<std::string> value(const char* key) const { return zantest::iniValue(ini(), "Office", key); }
  bool visible(plat::HWND d, int id) const { return plat::isWindowVisible(plat::getDlgItem(d, id)); }

  zandial::DialerValues values;
  // Counts the calls of the connect callback handed to the dialog.
  int connects = 0;
};

// EnableAccountId=0 hides the account field and its label, and Authentication=0 hides the password
// and the save box; the If interface with UseLan=0 shows the settings button.
TEST_F(DialerLogonDialog, ShowsOnlyWhatTheSwitchesAllowAndStoresNothingHidden) {
  write(
      "[ZANDOR]\r\nEnableAccountId=0\r\nSaveAccountId=1\r\n[Office]\r\nSectionType=CONNECTION\r\nAuthentication=0\r\n"
      "PreferredInterface=If\r\n[If]\r\nUseLan=0\r\n");
  values.connection = "Office";
  values.logon.accountId = "joe";
  bool settingsRas = false;
  // The connect callback counts and reports 1, connected; the settings callback records the mode
  // flag it is passed.
  zandial::CLogonDlg dlg(
      nullptr, values, [&] { return ++connects, 1; }, [&](CWnd*, bool ras) { settingsRas = ras; });
  TestScript s;
  s.then([&](plat::HWND d) {
    EXPECT_EQ(plat::getWindowText(d), zandial::CResString(zandial::IDS_CONNECT_TO).str() + "Office");
    EXPECT_FALSE(visible(d, zandial::IDC_LOGON_ACCOUNT));
    EXPECT_FALSE(visible(d, zandial::IDC_LOGON_ACCOUNT_LABEL));
    EXPECT_FALSE(visible(d, zandial::IDC_LOGON_PASSWORD));
    EXPECT_FALSE(visible(d, zandial::IDC_LOGON_SAVE));
    EXPECT_TRUE(visible(d, zandial::IDC_LOGON_ORGUNIT));
    EXPECT_TRUE(visible(d, zandial::IDC_LOGON_SETTINGS));
  });
  s.click(zandial::IDC_LOGON_SETTINGS);
  s.click(plat::IDOK);
  // DoModal is expected to return the connect callback's result.
  EXPECT_EQ(dlg.DoModal(), 1);
  EXPECT_TRUE(settingsRas);
  EXPECT_EQ(connects, 1);
  EXPECT_TRUE(s.boxes().empty());
  // The given account joe is not stored, because its field was hidden.
  EXPECT_EQ(value("AccountId"), std::nullopt);
  EXPECT_EQ(value("EncryptedPassword"), std::nullopt);
}

TEST_F(DialerLogonDialog, AsksForMissingValuesThenStoresAndConnects) {
  write(
      "[ZANDOR]\r\nSaveAccountId=1\r\n[Office]\r\nSectionType=CONNECTION\r\nAuthentication=1\r\n"
      "AccountIdRequired=1\r\nSavePassword=0\r\n");
  values.connection = "Office";
  zandial::CLogonDlg dlg(nullptr, values, [&] { return ++connects, 2; });
  TestScript s;
  s.then([&](plat::HWND d) {
    EXPECT_FALSE(plat::isDlgButtonChecked(d, zandial::IDC_LOGON_SAVE));
    EXPECT_FALSE(visible(d, zandial::IDC_LOGON_SETTINGS));
  });
  // Each answer is queued before the click that raises its box: the first OK finds the account
  // empty, the second the password empty, and the third reaches connect.
  s.answer(plat::IDOK);
  s.click(plat::IDOK);
  s.type(zandial::IDC_LOGON_ACCOUNT, "joe");
  s.answer(plat::IDOK);
  s.click(plat::IDOK);
  s.type(zandial::IDC_LOGON_PASSWORD, "Secret9");
  s.click(zandial::IDC_LOGON_SAVE);
  s.click(plat::IDOK);
  // Not connected: the dialog shows again.
  s.then([&](plat::HWND d) { EXPECT_TRUE(plat::isWindowVisible(d)); });
  s.click(plat::IDCANCEL);
  // The connect result 2 leaves the dialog open, and only Cancel ends it, with 0.
  EXPECT_EQ(dlg.DoModal(), 0);
  ASSERT_EQ(s.boxes().size(), 2u);
  EXPECT_EQ(s.boxes()[0].text, zandial::CResString(zandial::IDS_ACCOUNT_REQUIRED).str());
  EXPECT_EQ(s.boxes()[1].text, zandial::CResString(zandial::IDS_PASSWORD_REQUIRED).str());
  // Only the third OK got past the checks for missing values.
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(value("AccountId"), "joe");
  EXPECT_EQ(value("SavePassword"), "1");
  const auto stored = value("EncryptedPassword");
  ASSERT_TRUE(stored.has_value());
  // The stored text must not hold the password in clear; ZANConfig decrypts it below.
  EXPECT_EQ(stored->find("Secret9"), std::string::npos);
  {
    ZANConfig config;
    config.SetSection("Office");
    char clear[64] = {};
    // The buffer size is passed in through `size`.
    std::uint32_t size = sizeof clear;
    ASSERT_EQ(config.GetEncryptedString(u"EncryptedPassword", clear, size), ZANCFG_OK);
    EXPECT_STREQ(clear, "Secret9");
  }
}

TEST_F(DialerLogonDialog, UncheckingTheSaveBoxForgetsTheStoredPasswordAtOnce) {
  write("[ZANDOR]\r\n[Office]\r\nSectionType=CONNECTION\r\nSavePassword=1\r\n");
  {
    ZANConfig config;
    config.SetSection("Office");
    ASSERT_EQ(config.SetEncryptedString(u"EncryptedPassword", "Secret9"), ZANCFG_OK);
  }
  values.connection = "Office";
  zandial::CLogonDlg dlg(nullptr, values, [&] { return ++connects, 1; });
  TestScript s;
  // The password was stored beforehand, so the box opens checked.
  s.then([&](plat::HWND d) { EXPECT_TRUE(plat::isDlgButtonChecked(d, zandial::IDC_LOGON_SAVE)); });
  s.click(zandial::IDC_LOGON_SAVE);
  // This check runs while the dialog is still open, so the click itself must have cleared the
  // password and the flag.
  s.then([&](plat::HWND) {
    EXPECT_EQ(value("EncryptedPassword").value_or(""), "");
    EXPECT_EQ(value("SavePassword"), "0");
  });
  s.click(plat::IDCANCEL);
  EXPECT_EQ(dlg.DoModal(), 0);
  EXPECT_EQ(connects, 0);
}

}  // namespace
