// The text window: its caption and text as given, a height that grows with
// the text, and OK, Escape or closing taking it away.
#include <gtest/gtest.h>

#include <string>

#include "plat/message.h"
#include "plat/ui.h"
#include "plat/ui_input.h"
#include "plat/ui_textwindow.h"
#include "plat/winconst.h"

namespace {

TEST(TextWindow, ShowsItsTextAndGoesWithOkEscapeOrClose) {
  const std::string longText(600, 'w');
  const plat::HWND shortOne = plat::showTextWindow("Error", "The service is not running.");
  const plat::HWND longOne = plat::showTextWindow("Information", "First line\n" + longText);
  ASSERT_NE(shortOne, 0u);
  ASSERT_NE(longOne, 0u);
  EXPECT_EQ(plat::getWindowText(shortOne), "Error");
  EXPECT_TRUE(plat::isWindowVisible(shortOne));
  EXPECT_EQ(plat::getDlgItemText(shortOne, plat::kTextWindowText), "The service is not running.");
  EXPECT_EQ(plat::getDlgItemText(longOne, plat::kTextWindowText), "First line\n" + longText);
  // The longer text gets the room it needs, and the button stays below it.
  const plat::Rect shortText = plat::getWindowRect(plat::getDlgItem(shortOne, plat::kTextWindowText));
  const plat::Rect longText2 = plat::getWindowRect(plat::getDlgItem(longOne, plat::kTextWindowText));
  EXPECT_GT(longText2.height(), shortText.height());
  EXPECT_GE(plat::getWindowRect(plat::getDlgItem(longOne, plat::IDOK)).top, longText2.bottom);

  struct Case {
    const char* how;
    void (*act)(plat::HWND);
  } cases[] = {{"OK", [](plat::HWND w) { plat::userClick(plat::getDlgItem(w, plat::IDOK)); }},
               {"Escape", [](plat::HWND w) { plat::userKey(w, plat::VK_ESCAPE); }},
               {"close", [](plat::HWND w) { plat::sendMessage(w, plat::WM_CLOSE, 0, 0); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const plat::HWND w = plat::showTextWindow("Information", "text");
    ASSERT_NE(w, 0u);
    c.act(w);
    EXPECT_FALSE(plat::isWindow(w));
  }
  plat::destroyWindow(shortOne);
  plat::destroyWindow(longOne);
}

}  // namespace
