// The change-settings dialog as a person sees it, in every language, with
// its locations and a translated number (render/dial_changesettings*.png).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../tests/dialog_fixture.h"
#include "changesettingsdlg.h"
#include "plat/simtapi.h"
#include "plat/tapi.h"
#include "plat/tapilocation.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zantest/render_check.h"
#include "zantest/temp_dir.h"

namespace {

// Runs once per language code; the empty code is the English run, which copies no message library.
class ChangeSettingsLanguages : public dialtest::DialogTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    dialtest::DialogTest::SetUp();
    const std::string code = GetParam();
    if (!code.empty()) {
      // Each language's texts come from its own message library, copied from the build's install
      // tree into the test install.
      const std::string lib = "zanmsg_" + code + ".so";
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + lib, env.install() + "/" + lib);
    }
    // Office prefers interface If, which uses the dial driver library and has no UseLan, matching
    // the false rasMode the test passes; DialString is the stored number the dialog shows
    // translated.
    zantest::writeFile(env.install() + "/ZANDOR.INI",
                       "[ZANDOR]\r\nDefaultLanguage=" + (code.empty() ? std::string("en") : code) +
                           "\r\n[Office]\r\nPreferredInterface=If\r\n[If]\r\nNetworkDLL=zanmobps.dll\r\n"
                           "DialString=+49 (89) 555123\r\n");
    // Two locations, Office and Home, with different area codes; Office is the one the dialog is
    // expected to select.
    zantest::writeFile(env.install() + "/telephony.ini",
                       "[Location]\nName=Office\nCountry=49\nAreaCode=30\nLongDistancePrefix=0\n"
                       "[Location Home]\nName=Home\nCountry=49\nAreaCode=89\n");
    plat::setTelephonySettingsPath(env.install() + "/telephony.ini");
    // The simulated provider offers one line with default settings.
    auto sim = std::make_shared<plat::SimulatedTelephony>();
    sim->addLine(plat::SimulatedTelephony::LineSpec{});
    plat::setTelephonyProvider(sim);
    render_ = std::make_unique<zantest::RenderCheck>();
  }
  // Provider and settings path are set for the whole process, so they are reset here before the
  // base fixture ends.
  void TearDown() override {
    render_.reset();
    plat::setTelephonyProvider(nullptr);
    plat::setTelephonySettingsPath("");
    dialtest::DialogTest::TearDown();
  }
  std::unique_ptr<zantest::RenderCheck> render_;
};

TEST_P(ChangeSettingsLanguages, TheDialogFitsItsTexts) {
  const std::string code = GetParam();
  std::u16string dialOverride;
  zandial::CChangeSettingsDlg dlg(nullptr, "Office", false, dialOverride);
  ASSERT_TRUE(dlg.Create(zandial::IDD_CHANGE_SETTINGS, nullptr));
  EXPECT_EQ(plat::getWindowText(dlg.m_hWnd), code == "fr"   ? "Modifier les paramètres"
                                             : code == "de" ? "Einstellungen ändern"
                                                            : "Change settings");
  // The number's area 89 differs from Office's area 30, so it is shown with Office's long-distance
  // prefix 0 instead of the country code: "+49 (89) 555123" becomes "0 89 555123".
  EXPECT_EQ(plat::getDlgItemText(dlg.m_hWnd, zandial::IDC_SETTINGS_NUMBER), "0 89 555123");
  EXPECT_EQ(plat::getDlgItemText(dlg.m_hWnd, zandial::IDC_SETTINGS_LOCATION), "Office");
  // The picture's name gets a language suffix, for example dial_changesettings_fr, and the English
  // run has none.
  render_->picture(dlg.m_hWnd, std::string("dial_changesettings") + (code.empty() ? "" : "_" + code));
}

// Three runs: English, French and German.
INSTANTIATE_TEST_SUITE_P(Dialer, ChangeSettingsLanguages, ::testing::Values("", "fr", "de"));

}  // namespace
