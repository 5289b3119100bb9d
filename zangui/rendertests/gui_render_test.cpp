// The connection manager as a person sees it, in every language, rendered
// offscreen to render/gui_*.png: the main window in two view modes, with a
// menu and with the context menu open, and the About box, whose texts must
// fit and whose controls must not overlap.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <filesystem>
#include <string>

#include "../tests/manager_fixture.h"
#include "aboutdlg.h"
#include "plat/qtscreen.h"
#include "plat/ui_menu.h"
#include "zan/libstate_reset.h"
#include "zantest/render_check.h"

namespace {

class GuiPictures : public guitest::GuiManager, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    GuiManager::SetUp();
    const std::string code = GetParam();
    if (!code.empty()) {
      const std::string lib = "zanmsg_" + code + ".so";
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + lib, env.install() + "/" + lib);
    }
    writeIni(ini());
    // The language library is chosen once per process state: again now
    // that the file names the language.
    zan::detail::resetLibraryStateForTest();
    app.SetInstanceHandle(GetResourceHandle());
    render_ = std::make_unique<zantest::RenderCheck>();
    out_ = std::filesystem::path(ZAN_TEST_BIN_DIR) / "render";
  }
  void TearDown() override {
    tpl.reset();
    render_.reset();
    GuiManager::TearDown();
  }
  std::string ini() const {
    const std::string code = GetParam();
    return "[ZANDOR]\r\nUserAuthorityLevel=1\r\nServiceConnection=Road\r\n" +
           (code.empty() ? std::string() : "DefaultLanguage=" + code + "\r\n") +
           "[Office]\r\nSectionType=CONNECTION\r\n[Home]\r\nSectionType=CONNECTION\r\n"
           "[Road]\r\nSectionType=CONNECTION\r\n";
  }
  std::string png(const char* what) const {
    const std::string code = GetParam();
    return (out_ / (std::string("gui_") + what + (code.empty() ? "" : "_" + code) + ".png")).string();
  }
  static void checkPicture(const std::string& file, int minWidth, int minHeight) {
    const QImage img(QString::fromStdString(file));
    ASSERT_FALSE(img.isNull()) << file;
    EXPECT_GE(img.width(), minWidth);
    EXPECT_GE(img.height(), minHeight);
  }

  std::unique_ptr<zantest::RenderCheck> render_;
  std::filesystem::path out_;
};

TEST_P(GuiPictures, TheMainWindowInTwoModesAndWithItsMenus) {
  open(ini());
  const plat::HWND h = frame()->m_hWnd;
  plat::showWindow(h, plat::SW_SHOW);
  setImage(2, zangui::IMAGE_CONNECTED);
  QApplication::processEvents();
  const std::string large = png("main_large");
  ASSERT_TRUE(plat::qt::renderWindow(h, large));
  checkPicture(large, 500, 150);
  // Details, with the view pop-up open and its mode checked.
  view()->SetViewMode(zangui::MODE_REPORT);
  QApplication::processEvents();
  const std::string report = png("main_report");
  ASSERT_TRUE(plat::qt::renderFrameWithMenu(h, 1, report));
  checkPicture(report, 500, 150);
  // The connection pop-up as a connected item makes it.
  select({2});
  const std::string menu = png("main_menu");
  ASSERT_TRUE(plat::qt::renderFrameWithMenu(h, 0, menu));
  // The context menu of a connected item, where the right button opens it.
  const std::string context = png("main_context");
  EXPECT_FALSE(plat::qt::renderWindowWithOpenMenu(h, context)) << "no menu is open yet";
  bool saved = false;
  // The menu runs in Qt's loop: the picture is taken from there.
  QTimer::singleShot(5000, qApp, [] { plat::userCancelMenu(); });
  QTimer::singleShot(0, qApp, [&] {
    saved = plat::qt::renderWindowWithOpenMenu(h, context);
    plat::userCancelMenu();
  });
  ASSERT_TRUE(plat::userRightClick(list(), 2));
  EXPECT_TRUE(saved);
  checkPicture(context, 500, 150);
}

TEST_P(GuiPictures, TheAboutBox) {
  open(ini());
  CAboutDlg about(frame());
  ASSERT_TRUE(about.Create(zangui::IDD_ABOUT, frame()));
  plat::showWindow(about.m_hWnd, plat::SW_SHOW);
  // Shown as with the strongest cipher library, so its line is checked too.
  plat::showWindow(plat::getDlgItem(about.m_hWnd, zangui::IDC_ABOUT_STRONG), plat::SW_SHOW);
  render_->picture(about.m_hWnd,
                   std::string("gui_about") + (std::string(GetParam()).empty() ? "" : std::string("_") + GetParam()));
  plat::destroyWindow(about.m_hWnd);
}

INSTANTIATE_TEST_SUITE_P(Manager, GuiPictures, ::testing::Values("", "fr", "de"));

}  // namespace
