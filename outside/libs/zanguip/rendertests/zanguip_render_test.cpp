// The properties dialog as a person sees it, in every language, rendered
// offscreen to render/zanguip_*.png; no text may be clipped and no control
// may overlap another or leave its dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "plat/ui.h"
#include "zanguip/zanguip.h"
#include "zantest/ini_readback.h"
#include "zantest/render_check.h"
#include "zantest/trace_env.h"

namespace {

// The parameter is a language code. The empty code uses only the default message library.
class PropertiesPicture : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string code = GetParam();
    // For the empty code the second name comes out as "zanmsg_.so" and is skipped.
    for (const std::string& lib : {std::string("zanmsg.so"), "zanmsg_" + code + ".so"})
      if (lib != "zanmsg_.so")
        std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + lib, env.install() + "/" + lib);
    // The language setting is written only when a code is given.
    if (!code.empty())
      zantest::writeFile(env.install() + "/ZANDOR.INI", "[ZANDOR]\r\nDefaultLanguage=" + code + "\r\n");
    render_ = std::make_unique<zantest::RenderCheck>();
  }
  void TearDown() override { render_.reset(); }

  zantest::TraceEnv env;
  std::unique_ptr<zantest::RenderCheck> render_;
};

// The backup "Home" is in the list, so the combo shows an existing entry. Authority 1 keeps the
// controls enabled in the picture.
TEST_P(PropertiesPicture, TheDialogFitsItsTexts) {
  zanguip::Block block{};
  std::strcpy(block.name, "Office");
  std::strcpy(block.backup, "Home");
  std::strcpy(block.autoStart, "/usr/bin/mail");
  block.encryption = 4;
  block.authentication = 1;
  block.oneButtonConnect = 1;
  block.authorityLevel = 1;
  // Matches the layout the dialog reads: a count, then aligned name pointers.
  struct {
    std::uint32_t count;
    const char* names[2];
  } list{2, {"Home", "Work"}};
  // The dialog is modeless, so the block and the list must stay alive until destroyWindow.
  const plat::HWND dlg = zanguip::CreatePropertiesDialog(0, &block, &list);
  ASSERT_NE(dlg, 0u);
  plat::showWindow(dlg, plat::SW_SHOW);
  const std::string code = GetParam();
  // Names the pictures zanguip_properties, zanguip_properties_fr and zanguip_properties_de.
  render_->picture(dlg, std::string("zanguip_properties") + (code.empty() ? "" : "_" + code));
  plat::destroyWindow(dlg);
}

INSTANTIATE_TEST_SUITE_P(Properties, PropertiesPicture, ::testing::Values("", "fr", "de"));

}  // namespace
