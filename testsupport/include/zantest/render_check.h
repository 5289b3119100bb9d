#pragma once
// Dialogs as a person sees them: the Qt peers on the offscreen platform,
// each picture written to render/<name>.png beside the tests, and a failure
// for every text that does not fit its control.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <memory>
#include <string>

#include "plat/qtscreen.h"
#include "plat/ui.h"

namespace zantest {

class RenderCheck {
 public:
  RenderCheck() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    screen_ = std::make_unique<plat::qt::Screen>(argc_, argv_);
    out_ = std::filesystem::path(ZAN_TEST_BIN_DIR) / "render";
    std::filesystem::create_directories(out_);
  }
  RenderCheck(const RenderCheck&) = delete;
  RenderCheck& operator=(const RenderCheck&) = delete;

  // Renders the window to render/<name>.png; its texts must all fit.
  void picture(plat::HWND hwnd, const std::string& name) const {
    SCOPED_TRACE(name);
    const std::string png = (out_ / (name + ".png")).string();
    for (const auto& m : plat::qt::textsThatDoNotFit(hwnd))
      ADD_FAILURE() << "control " << m.id << " \"" << m.text << "\" needs " << m.needed << " px, has " << m.available;
    for (const auto& l : plat::qt::layoutFaults(hwnd))
      ADD_FAILURE() << "control " << l.id
                    << (l.other != 0 ? " overlaps control " + std::to_string(l.other)
                                     : std::string(" leaves its dialog"));
    ASSERT_TRUE(plat::qt::renderWindow(hwnd, png));
    const QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), plat::getClientRect(hwnd).width());
  }

 private:
  // Qt keeps the arguments for the application's life.
  inline static int argc_ = 1;
  inline static char arg0_[] = "render_tests";
  inline static char* argv_[] = {arg0_, nullptr};
  std::unique_ptr<plat::qt::Screen> screen_;
  std::filesystem::path out_;
};

// A fixture that renders: Base's set-up first, then the screen; the screen
// goes before Base's teardown.
template <class Base>
class RenderTest : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    render_ = std::make_unique<RenderCheck>();
  }
  void TearDown() override {
    render_.reset();
    Base::TearDown();
  }
  void picture(plat::HWND hwnd, const std::string& name) const { render_->picture(hwnd, name); }

 private:
  std::unique_ptr<RenderCheck> render_;
};

}  // namespace zantest
