// The telephony layer's dialing-properties dialog as a person sees it
// (render/tapi_dialingproperties.png), with a location chosen; its texts
// are English only, the platform having no language library.
#include <gtest/gtest.h>

#include <QTimer>
#include <fstream>
#include <string>

#include "plat/dialingproperties.h"
#include "plat/tapilocation.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zantest/render_check.h"
#include "zantest/temp_dir.h"
#include "zantest/ui_recorder.h"

namespace {

TEST(DialingPropertiesRender, TheDialogFitsItsTexts) {
  zantest::TempDir dir;
  const std::string ini = dir / "telephony.ini";
  std::ofstream(ini, std::ios::binary)
      << "[Location]\nName=Office\nCountry=49\nAreaCode=30\nLongDistancePrefix=0\nInternationalPrefix=00\n"
         "[Location Travel]\nName=Hotel near the station\nCountry=44\nAreaCode=20\n";
  plat::setTelephonySettingsPath(ini);
  zantest::RenderCheck render;
  std::string shownArea;
  // Steps taken inside the screen's own modal loop.
  QTimer::singleShot(0, [&] {
    zantest::TestScript s;
    s.pickText(plat::kDialingLocation, "Hotel near the station");
    s.then([&](plat::HWND d) {
      shownArea = plat::getDlgItemText(d, plat::kDialingAreaCode);
      render.picture(d, "tapi_dialingproperties");
    });
    s.click(plat::IDCANCEL);
    EXPECT_TRUE(s.runSteps());
  });
  EXPECT_EQ(plat::dialingPropertiesDialog(0), 0);
  EXPECT_EQ(shownArea, "20");
  plat::setTelephonySettingsPath("");
}

}  // namespace
