// Every dialog template of the language libraries, rendered offscreen: a
// picture of each, and no control whose text is clipped in the real font.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "plat/qtscreen.h"
#include "plat/resource.h"
#include "plat/ui.h"
#include "render.h"

namespace {

// These stay at namespace scope so the argc and argv handed to each Screen outlive it.
int g_argc = 1;
char g_arg0[] = "uirender_tests";
char* g_argv[] = {g_arg0, nullptr};

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    // The offscreen platform is set before the Screen is made, so rendering needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    screen = std::make_unique<plat::qt::Screen>(g_argc, g_argv);
    // Every test writes under the build's own bin folder, in a "render" folder they share; their
    // file names keep them apart.
    out = std::filesystem::path(ZAN_TEST_BIN_DIR) / "render";
    std::filesystem::create_directories(out);
  }
  // Each test gets a fresh Screen, torn down after it.
  void TearDown() override { screen.reset(); }
  std::unique_ptr<plat::qt::Screen> screen;
  std::filesystem::path out;
};

std::string describe(const plat::qt::TextMisfit& m) {
  return "control " + std::to_string(m.id) + " \"" + m.text + "\" needs " + std::to_string(m.needed) + " px of " +
         (m.height ? "height" : "width") + ", has " + std::to_string(m.available);
}

std::string describe(const plat::qt::LayoutFault& l) {
  const auto rect = [](const plat::Rect& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
  };
  // An other of 0 is a control leaving its dialog, and otherRect then holds the dialog's own
  // bounds.
  if (l.other == 0)
    return "control " + std::to_string(l.id) + " " + rect(l.rect) + " leaves its dialog " + rect(l.otherRect);
  return "controls " + std::to_string(l.id) + " " + rect(l.rect) + " and " + std::to_string(l.other) + " " +
         rect(l.otherRect) + " overlap";
}

TEST_F(Render, EveryTemplateOfEveryLanguageFitsItsTexts) {
  for (const char* name : {"zanmsg", "zanmsg_fr", "zanmsg_de"}) {
    plat::Module lib(std::string(ZAN_INSTALL_DIR) + "/" + name + ".so");
    ASSERT_TRUE(lib) << plat::lastModuleError();
    // Each language library must have templates; an empty list fails here but the loop below then
    // just does nothing.
    const auto ids = uirender::templateIds(lib.get());
    EXPECT_FALSE(ids.empty()) << name;
    for (const std::uint32_t id : ids) {
      SCOPED_TRACE(std::string(name) + " template " + std::to_string(id));
      // Unique per test run folder: the build's own, not a shared name.
      const std::string png = (out / (std::string(name) + "_" + std::to_string(id) + ".png")).string();
      const auto r = uirender::renderTemplate(lib.get(), id, {}, png);
      ASSERT_TRUE(r.ok) << r.error;
      for (const auto& m : r.misfits) ADD_FAILURE() << describe(m);
      for (const auto& l : r.layout) ADD_FAILURE() << describe(l);
      const QImage img(QString::fromStdString(png));
      ASSERT_FALSE(img.isNull());
      const auto& tpl = plat::moduleResources(lib.get())->dialogs.at(id);
      // The saved picture must be exactly the template's size converted from dialog units to
      // pixels, so no frame or caption is added around it.
      const plat::Rect px = plat::dialogUnitsToPixels(0, 0, tpl.cx, tpl.cy);
      EXPECT_EQ(img.width(), px.width());
      EXPECT_EQ(img.height(), px.height());
    }
  }
}

TEST_F(Render, AScriptShowsALaterStateAndABadOneIsReported) {
  plat::Module lib(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so");
  ASSERT_TRUE(lib);
  const std::string png = (out / "zanmsg_107_typed.png").string();
  // A step that runs cleanly leaves scriptFailures empty while the picture is still written.
  auto r = uirender::renderTemplate(lib.get(), 107, "type 1250 Hayes compatible\n", png);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.scriptFailures.empty()) << (r.scriptFailures.empty() ? "" : r.scriptFailures[0]);
  const std::string scratch = (out / "zanmsg_107_scratch.png").string();
  // A step naming a missing control is recorded as a failure, and the render itself still goes on.
  r = uirender::renderTemplate(lib.get(), 107, "click 4242\n", scratch);
  ASSERT_EQ(r.scriptFailures.size(), 1u);
  EXPECT_EQ(r.scriptFailures[0], "click: no control 4242 in the active dialog");
  // An unknown step word is a parse error, so r.ok is false and the message carries the line
  // number.
  r = uirender::renderTemplate(lib.get(), 107, "wiggle\n", scratch);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "script: line 1: not a step: 'wiggle'");
  // A template id the module lacks gives no picture.
  r = uirender::renderTemplate(lib.get(), 4242, {}, scratch);
  EXPECT_FALSE(r.ok);
}

TEST_F(Render, AClippedLabelIsFound) {
  plat::DialogTemplate t;
  t.cx = 100;
  t.cy = 60;
  t.style = plat::WS_POPUP | plat::WS_VISIBLE;
  auto ctl = [](const char* cls, int id, const char* text, int cx, int cy, std::uint32_t style) {
    // Controls are stacked 12 units apart, at y 4, 16, 28 and 40, so none overlaps another.
    return plat::DialogControl::child(cls, id, text, 4, 4 + 12 * (id - 1), cx, cy, style);
  };
  t.controls = {ctl("STATIC", 1, "A label far too long for its place", 30, 8, plat::SS_LEFT),
                ctl("BUTTON", 2, "&Add a modem...", 30, 12, plat::BS_PUSHBUTTON),
                ctl("BUTTON", 3, "Fits", 40, 12, plat::BS_PUSHBUTTON),
                ctl("STATIC", 4, "Two words", 30, 16, plat::SS_LEFT)};
  const plat::HWND dlg = plat::createDialogIndirect(t, 0, {});
  const auto misfits = plat::qt::textsThatDoNotFit(dlg);
  std::vector<int> ids;
  for (const auto& m : misfits) ids.push_back(m.id);
  // Control 3 fits its 40 units. Control 4's 16 units hold two lines, so "Two words" wraps to fit.
  // The button's text must fit on one line.
  EXPECT_EQ(ids, (std::vector<int>{1, 2})) << "a two-line label wraps; a button does not";
  plat::destroyWindow(dlg);
}

// Each wizard with its title's id and its panels in the order a person
// meets them.
struct Wizard {
  const char* name;
  std::uint32_t title;
  std::vector<std::uint32_t> panels;
};
// Each title id locates its heading string at title + 100 and its picture at title + 200. Every
// panel list ends with 125.
const Wizard kWizards[] = {
    {"datatac", 61208, {107, 344, 125}},
    {"mobitex", 61207, {107, 108, 125}},
    {"dataradio", 61209, {107, 125}},
    {"norcom", 61206, {107, 384, 388, 125}},
    {"dialup", 61205, {107, 361, 364, 577, 373, 362, 363, 125}},
    {"privateip", 61204, {322, 324, 330, 125}},
};

TEST_F(Render, EveryWizardPanelFitsItsFrameInEveryLanguage) {
  for (const char* name : {"zanmsg", "zanmsg_fr", "zanmsg_de"}) {
    plat::Module lib(std::string(ZAN_INSTALL_DIR) + "/" + name + ".so");
    ASSERT_TRUE(lib) << plat::lastModuleError();
    // Template 265 is the wizard frame; only its width is compared, since each panel is placed
    // inside it.
    const plat::Rect frame = plat::dialogUnitsToPixels(0, 0, plat::moduleResources(lib.get())->dialogs.at(265).cx,
                                                       plat::moduleResources(lib.get())->dialogs.at(265).cy);
    std::set<std::string> headings;
    for (const Wizard& w : kWizards) {
      // The heading says what this wizard sets up; the band shows its picture.
      const auto heading = plat::loadString(lib.get(), w.title + 100);
      ASSERT_TRUE(heading.has_value()) << name << " " << w.name;
      headings.insert(*heading);
      // The picture's id must load to an image file that exists on disk.
      const std::string picture = plat::imagePath(plat::loadBitmap(lib.get(), w.title + 200));
      EXPECT_TRUE(std::filesystem::is_regular_file(picture)) << name << " " << w.name << ": " << picture;
      for (const std::uint32_t panel : w.panels) {
        SCOPED_TRACE(std::string(name) + " " + w.name + " panel " + std::to_string(panel));
        const std::string png =
            (out / (std::string(name) + "_wizard_" + w.name + "_" + std::to_string(panel) + ".png")).string();
        const auto r = uirender::renderPanelInFrame(lib.get(), 265, panel, w.title, png);
        ASSERT_TRUE(r.ok) << r.error;
        for (const auto& m : r.misfits) ADD_FAILURE() << describe(m);
        for (const auto& l : r.layout) ADD_FAILURE() << describe(l);
        const QImage img(QString::fromStdString(png));
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.width(), frame.width());
      }
    }
    // Six distinct headings are required, so no two wizards may share one.
    EXPECT_EQ(headings.size(), std::size(kWizards)) << name << ": each wizard says what it sets up";
  }
}

TEST_F(Render, OverlappingControlsAndControlsOutsideTheirDialogAreFound) {
  plat::DialogTemplate t;
  t.cx = 100;
  t.cy = 60;
  t.style = plat::WS_POPUP | plat::WS_VISIBLE;
  auto ctl = [](const char* cls, int id, int x, int y, int cx, int cy, std::uint32_t style) {
    return plat::DialogControl::child(cls, id, "", x, y, cx, cy, style);
  };
  // The group box frames the others without being reported. 2 spans x 8–38 and 3 starts at 38, so
  // they only touch. 3 at x 38–46 and 4 at x 44–74 overlap.
  t.controls = {ctl("BUTTON", 1, 2, 2, 96, 40, plat::BS_GROUPBOX),          // frames the others
                ctl("EDIT", 2, 8, 10, 30, 12, 0),                           //
                ctl("msctls_updown32", 3, 38, 10, 8, 12, 0),                // touches 2 only
                ctl("STATIC", 4, 44, 12, 30, 8, plat::SS_LEFT),             // under 3
                ctl("COMBOBOX", 5, 8, 26, 60, 80, plat::CBS_DROPDOWNLIST),  // its list may drop past the edge
                ctl("BUTTON", 6, 80, 50, 30, 14, plat::BS_PUSHBUTTON),      // past the right and bottom edges
                ctl("STATIC", 7, 60, 26, 30, 8, plat::SS_LEFT | plat::WS_VISIBLE)};
  // Control 7 is hidden, so it is left out of the first check.
  t.controls[6].style &= ~plat::WS_VISIBLE;  // hidden: not looked at
  const plat::HWND dlg = plat::createDialogIndirect(t, 0, {});
  std::vector<std::pair<int, int>> found;
  for (const auto& l : plat::qt::layoutFaults(dlg)) found.emplace_back(l.id, l.other);
  // The combo box's 80-unit height reaches past the 60-unit dialog yet is not reported as leaving
  // it. Button 6, spanning 80–110 by 50–64, is reported.
  EXPECT_EQ(found, (std::vector<std::pair<int, int>>{{3, 4}, {6, 0}}));
  plat::showWindow(plat::getDlgItem(dlg, 7), plat::SW_SHOW);
  found.clear();
  for (const auto& l : plat::qt::layoutFaults(dlg)) found.emplace_back(l.id, l.other);
  // Once shown, 7 at x 60–90 and y 26–34 lies inside the combo box's span of x 8–68 and y 26–106,
  // so {5, 7} is added after the earlier faults.
  EXPECT_EQ(found, (std::vector<std::pair<int, int>>{{3, 4}, {6, 0}, {5, 7}}));
  plat::destroyWindow(dlg);
}

// What a stream was given, read back from the start.
std::string contents(std::FILE* f) {
  std::string out;
  // A written tmpfile sits at its end, so it is rewound before reading.
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
  return out;
}

TEST_F(Render, AllOnALibraryWithNothingToRenderSaysSoAndFails) {
  // A library with no resource script at all.
  const std::string path = std::string(ZAN_INSTALL_DIR) + "/zantrace.so";
  plat::Module lib(path);
  ASSERT_TRUE(lib) << plat::lastModuleError();
  const std::filesystem::path folder = out / "empty_all";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::FILE* listed = std::tmpfile();
  std::FILE* said = std::tmpfile();
  ASSERT_TRUE(listed != nullptr && said != nullptr);
  // Only a nonzero status is required here; renderAll returns 2 for this case.
  EXPECT_NE(uirender::renderAll(lib.get(), path, folder.string(), listed, said), 0);
  EXPECT_EQ(contents(listed), "");
  EXPECT_NE(contents(said).find("nothing to render"), std::string::npos) << contents(said);
  // Nothing is written at all, not even a pictures file.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  std::fclose(listed);
  std::fclose(said);
}

}  // namespace

namespace {

TEST_F(Render, AFrameShowsItsMenuBarWithAPopupOpenInEveryLanguage) {
  for (const char* name : {"zanmsg", "zanmsg_de", "zanmsg_fr"}) {
    SCOPED_TRACE(name);
    plat::Module lib(std::string(ZAN_INSTALL_DIR) + "/" + name + ".so");
    ASSERT_TRUE(lib);
    const std::string png = (out / (std::string(name) + "_menu_240.png")).string();
    const auto r = uirender::renderMenuFrame(lib.get(), 240, 0, png);
    ASSERT_TRUE(r.ok) << r.error;
    const QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull());
    // The frame's client area is 474 pixels wide; the open pop-up's items
    // are drawn over the empty list below its first row, which is white
    // without them.
    EXPECT_GE(img.width(), 474);
    int drawn = 0;
    // Rows 80 to 199 and columns 10 to 169 sit over the list below its rows. More than 200
    // non-white pixels there show the pop-up was drawn.
    for (int y = 80; y < std::min(img.height(), 200); ++y)
      for (int x = 10; x < 170; ++x) drawn += img.pixelColor(x, y) != QColor(Qt::white);
    EXPECT_GT(drawn, 200);
  }
  plat::Module lib(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so");
  // A menu id the module lacks fails, as does pop-up 7 of menu 240.
  EXPECT_FALSE(uirender::renderMenuFrame(lib.get(), 4242, 0, (out / "none.png").string()).ok);
  EXPECT_FALSE(uirender::renderMenuFrame(lib.get(), 240, 7, (out / "none.png").string()).ok);
}

}  // namespace

namespace {

// How many pixels of picture `index` in the window's PNG differ from its
// artwork laid over the button face (the artwork's black showing the face);
// *drawn counts the pixels that are not the face.
int differingPixels(const QImage& shot, int index, const QImage& artwork, int* drawn) {
  const plat::Rect r = uirender::pictureRect(index);
  // The expected button face colour. Art pixels that are black are expected to show this face
  // instead.
  const QColor face(239, 239, 239);
  int differ = 0;
  *drawn = 0;
  for (int y = 0; y < r.height(); ++y)
    for (int x = 0; x < r.width(); ++x) {
      const QColor art = artwork.pixelColor(x, y);
      const QColor want = art == QColor(Qt::black) ? face : art;
      const QColor got = shot.pixelColor(r.left + x, r.top + y);
      differ += got != want;
      *drawn += got != face;
    }
  return differ;
}

TEST_F(Render, OwnerDrawnPicturesShowTheirArtworkInEveryLanguage) {
  const std::vector<std::uint32_t> ids(std::begin(uirender::kOwnerDrawnPictures),
                                       std::end(uirender::kOwnerDrawnPictures));
  for (const char* name : {"zanmsg", "zanmsg_fr", "zanmsg_de"}) {
    SCOPED_TRACE(name);
    plat::Module lib(std::string(ZAN_INSTALL_DIR) + "/" + name + ".so");
    ASSERT_TRUE(lib) << plat::lastModuleError();
    const std::string png = (out / (std::string(name) + "_pictures.png")).string();
    const auto r = uirender::renderOwnerDrawnPictures(lib.get(), ids, png);
    ASSERT_TRUE(r.ok) << r.error;
    for (const auto& l : r.layout) ADD_FAILURE() << describe(l);
    const QImage shot(QString::fromStdString(png));
    ASSERT_FALSE(shot.isNull());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(ids[i]));
      const QImage artwork(QString::fromStdString(plat::imagePath(plat::loadBitmap(lib.get(), ids[i]))));
      // Each artwork must be kPictureSize square, so its pixels map one to one onto pictureRect.
      ASSERT_EQ(artwork.size(), QSize(uirender::kPictureSize, uirender::kPictureSize));
      int drawn = 0;
      EXPECT_EQ(differingPixels(shot, static_cast<int>(i), artwork, &drawn), 0);
      EXPECT_GT(drawn, 200) << "the picture is drawn, not left blank";
    }
  }
  plat::Module lib(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so");
  // A missing id is found before any window is made, and the error names that id.
  const auto r = uirender::renderOwnerDrawnPictures(lib.get(), {263, 4242}, (out / "none.png").string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "no bitmap 4242");
}

TEST_F(Render, AllWritesTheOwnerDrawnPicturesBesideTheDialogs) {
  const std::string path = std::string(ZAN_INSTALL_DIR) + "/zanmsg.so";
  plat::Module lib(path);
  ASSERT_TRUE(lib);
  const std::filesystem::path folder = out / "all";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::FILE* listed = std::tmpfile();
  std::FILE* said = std::tmpfile();
  ASSERT_TRUE(listed != nullptr && said != nullptr);
  // Status 0 needs every template of zanmsg to be free of misfits and layout faults as well.
  EXPECT_EQ(uirender::renderAll(lib.get(), path, folder.string(), listed, said), 0) << contents(said);
  const std::string png = (folder / "zanmsg_pictures.png").string();
  EXPECT_NE(contents(listed).find(png + "\n"), std::string::npos) << contents(listed);
  const QImage shot(QString::fromStdString(png));
  ASSERT_FALSE(shot.isNull());
  const QImage artwork(
      QString::fromStdString(plat::imagePath(plat::loadBitmap(lib.get(), uirender::kOwnerDrawnPictures[0]))));
  int drawn = 0;
  // Only the first picture is compared; it is placed at index 0 of the pictures file.
  EXPECT_EQ(differingPixels(shot, 0, artwork, &drawn), 0);
  std::fclose(listed);
  std::fclose(said);
}

}  // namespace
