// The language resource libraries as built: each carries a script that
// parses, all hold the same strings, and LoadString reads the module given.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "plat/resource.h"
#include "plat/ui.h"
#include "plat/ui_menu.h"

namespace {

// Joins ZAN_INSTALL_DIR and the file name with a slash. The returned module tests false when
// loading failed, and plat::lastModuleError() then gives the reason.
plat::Module library(const char* name) { return plat::Module(std::string(ZAN_INSTALL_DIR) + "/" + name); }

// Keeps only the ids, so two languages compare by which strings they hold and never by their
// translations.
std::set<std::uint32_t> ids(const plat::ResourceScript& s) {
  std::set<std::uint32_t> out;
  for (const auto& [id, text] : s.strings) out.insert(id);
  return out;
}

TEST(LanguageLibraries, EveryLanguageHoldsTheSameStrings) {
  const auto english = library("zanmsg.so");
  ASSERT_TRUE(english) << plat::lastModuleError();
  const auto base = plat::moduleResources(english.get());
  ASSERT_NE(base, nullptr);
  // The English set must be non-empty, so two libraries that both lack a script cannot pass by
  // matching each other.
  EXPECT_FALSE(base->strings.empty());
  for (const char* name : {"zanmsg_fr.so", "zanmsg_de.so"}) {
    SCOPED_TRACE(name);
    const auto lib = library(name);
    ASSERT_TRUE(lib) << plat::lastModuleError();
    const auto res = plat::moduleResources(lib.get());
    ASSERT_NE(res, nullptr);
    // Both sets must be equal, so an id missing from either side fails, as does an extra one.
    EXPECT_EQ(ids(*res), ids(*base));
  }
}

TEST(LanguageLibraries, LoadStringReadsTheModuleItIsGiven) {
  struct Case {
    const char* library;
    std::uint32_t id;
    const char* text;
  };
  // Id 319 is read from three libraries and gives three texts, which shows that the text comes
  // from the handle passed. The expected return is the text's byte count from strlen, without the
  // terminator.
  const Case cases[] = {
      {"zanmsg.so", 319, "Settings"},
      {"zanmsg_fr.so", 319, "Paramètres"},
      {"zanmsg_de.so", 319, "Einstellungen"},
      {"zanmsg_fr.so", 126, "Le fichier %s est introuvable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    const auto lib = library(c.library);
    ASSERT_TRUE(lib);
    // The buffer holds 128 bytes, more than any expected text, so no case here is cut short.
    char buffer[128];
    EXPECT_EQ(plat::LoadString(lib.get(), c.id, buffer, sizeof buffer), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST(LanguageLibraries, LoadStringBoundsAndMisses) {
  const auto fr = library("zanmsg_fr.so");
  ASSERT_TRUE(fr);
  struct Case {
    std::uint32_t id;
    int size;
    int result;
    const char* text;
  };
  // size counts the terminator, and result is the bytes written before it. Size 5 gives "Para" and
  // 4. At size 7, "Param" takes 5 bytes and the next character needs 2 (the size-8 case shows
  // them), which leaves no room for the terminator, so the whole character is dropped and 5 is
  // returned. Size 1 gives "" and 0.
  const Case cases[] = {
      {319, 5, 4, "Para"},
      {319, 6, 5, "Param"},
      {319, 7, 5, "Param"},  // "è" does not fit whole
      {319, 8, 7, "Param\xC3\xA8"},
      {319, 1, 0, ""},
      {9999, 64, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The buffer is prefilled, so the "" cases prove that LoadString empties it, even for the
    // missing id 9999.
    char buffer[64] = "unchanged";
    EXPECT_EQ(plat::LoadString(fr.get(), c.id, buffer, c.size), c.result);
    EXPECT_STREQ(buffer, c.text);
  }
  char buffer[8];
  EXPECT_EQ(plat::LoadString(nullptr, 319, buffer, sizeof buffer), 0);
  // With size 0 nothing may be written, so only the 0 result is checked.
  EXPECT_EQ(plat::LoadString(fr.get(), 319, buffer, 0), 0);
  // A module without a script has no strings.
  const plat::Module sample(std::string(ZAN_TEST_BIN_DIR) + "/modules/sample.so");
  ASSERT_TRUE(sample);
  // A module without a script gives null, not an empty script.
  EXPECT_EQ(plat::moduleResources(sample.get()), nullptr);
}

TEST(LanguageLibraries, EveryLanguageHoldsTheSameDialogsAndControls) {
  // Pairs of dialog id and control id, so each language must have the same controls in the same
  // dialogs while texts and geometry stay free.
  const auto shape = [](const plat::ResourceScript& r) {
    std::set<std::pair<std::uint32_t, int>> out;
    for (const auto& [id, d] : r.dialogs)
      for (const auto& c : d.controls) out.insert({id, c.id});
    return out;
  };
  const auto english = library("zanmsg.so");
  const auto base = plat::moduleResources(english.get());
  ASSERT_NE(base, nullptr);
  EXPECT_FALSE(base->dialogs.empty());
  for (const char* name : {"zanmsg_fr.so", "zanmsg_de.so"}) {
    SCOPED_TRACE(name);
    const auto lib = library(name);
    const auto res = plat::moduleResources(lib.get());
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(shape(*res), shape(*base));
  }
}

TEST(LanguageLibraries, DialogsAreMadeFromTheModuleTheyAreGiven) {
  const auto fr = library("zanmsg_fr.so");
  // Dialog 109 built from the French library must show French texts, both in its caption and in
  // the IDCANCEL button.
  const plat::HWND dlg = plat::createDialog(fr.get(), 109, 0, {});
  ASSERT_NE(dlg, 0u);
  EXPECT_EQ(plat::getWindowText(dlg), "Choisir un modem");
  EXPECT_EQ(plat::getDlgItemText(dlg, plat::IDCANCEL), "Annuler");
  EXPECT_EQ(plat::className(plat::getDlgItem(dlg, 127)), "LISTBOX");
  // 172 dialog units wide in the fixed dialog font.
  EXPECT_EQ(plat::getWindowRect(plat::getDlgItem(dlg, 127)).width(), 172 * plat::kDialogFont.averageWidth / 4);
  plat::destroyWindow(dlg);
  // An unknown template id and a null module both give handle 0 rather than an empty dialog.
  EXPECT_EQ(plat::createDialog(fr.get(), 4242, 0, {}), 0u);
  EXPECT_EQ(plat::createDialog(nullptr, 109, 0, {}), 0u);
}

}  // namespace

namespace {

// A menu's shape (ids, separators, pop-ups, in order) and its texts.
void menuShape(plat::HMENU m, std::string& shape, std::vector<std::string>& texts) {
  // This walks the items by position and builds the shape in pre-order: a pop-up adds "[", its own
  // items and "]", and any other item adds its id and a space. For example, a pop-up holding
  // commands 1 and 2 followed by command 3 gives "[1 2 ]3 ".
  for (int i = 0; i < plat::getMenuItemCount(m); ++i) {
    const plat::HMENU sub = plat::getSubMenu(m, i);
    const auto pos = static_cast<std::uint32_t>(i);
    // Separators add no text, while pop-up titles and commands do. Index i in texts is the same
    // item in each language only when the shapes match.
    if (!(plat::getMenuState(m, pos, plat::MF_BYPOSITION) & plat::MF_SEPARATOR))
      texts.push_back(plat::getMenuString(m, pos, plat::MF_BYPOSITION));
    if (sub) {
      shape += "[";
      menuShape(sub, shape, texts);
      shape += "]";
    } else {
      shape += std::to_string(plat::getMenuItemID(m, i)) + " ";
    }
  }
}

TEST(LanguageLibraries, EveryLanguageHoldsTheSameMenusWithItsOwnTexts) {
  struct Menu {
    std::string shape;
    std::vector<std::string> texts;
  };
  // The key is the library name, then the menu id; each entry holds that menu's shape and its
  // texts.
  std::map<std::string, std::map<std::uint32_t, Menu>> byLanguage;
  for (const char* name : {"zanmsg.so", "zanmsg_fr.so", "zanmsg_de.so"}) {
    SCOPED_TRACE(name);
    const auto lib = library(name);
    ASSERT_TRUE(lib) << plat::lastModuleError();
    for (const std::uint32_t id : {240u, 254u}) {
      const plat::HMENU m = plat::loadMenu(lib.get(), id);
      ASSERT_NE(m, 0u) << id;
      Menu& out = byLanguage[name][id];
      menuShape(m, out.shape, out.texts);
      EXPECT_TRUE(plat::destroyMenu(m));
      for (std::size_t i = 0; i < out.texts.size(); ++i) {
        if (id == 254 && i == 0) continue;  // the context pop-up's own title never shows
        // One mnemonic each, on a character that is drawn.
        const std::string& t = out.texts[i];
        // Exactly one '&', and not as the last character. "&Verbindung" passes, but "Save&" and
        // "&A&B" fail.
        const auto amp = t.find('&');
        EXPECT_TRUE(amp != std::string::npos && amp + 1 < t.size() && t.find('&', amp + 1) == std::string::npos) << t;
      }
    }
    // The frame and the view tell the pop-ups apart by their first command.
    const plat::HMENU main = plat::loadMenu(lib.get(), 240);
    // The first command of pop-up 0 must be 40049, and that of pop-up 1 must be 40016.
    EXPECT_EQ(plat::getMenuItemID(plat::getSubMenu(main, 0), 0), 40049u);
    EXPECT_EQ(plat::getMenuItemID(plat::getSubMenu(main, 1), 0), 40016u);
    plat::destroyMenu(main);
  }
  // Menu 241 is absent, and loading it gives 0.
  EXPECT_EQ(plat::loadMenu(library("zanmsg.so").get(), 241), 0u);
  for (const std::uint32_t id : {240u, 254u}) {
    SCOPED_TRACE(id);
    const Menu& en = byLanguage["zanmsg.so"][id];
    // This shows that the English shapes hold real commands, so matching empty shapes cannot pass.
    EXPECT_NE(en.shape.find("40049"), std::string::npos);
    for (const char* name : {"zanmsg_fr.so", "zanmsg_de.so"}) {
      const Menu& other = byLanguage[name][id];
      EXPECT_EQ(other.shape, en.shape) << name;
      ASSERT_EQ(other.texts.size(), en.texts.size()) << name;
      // The first texts must differ, so a library that carries the English texts fails.
      EXPECT_NE(other.texts[0], en.texts[0]) << name;
    }
  }
  EXPECT_EQ(byLanguage["zanmsg_de.so"][240].texts[0], "&Verbindung");
  // For menu 254, texts[0] is the hidden title of the context pop-up, so texts[1] is the first
  // item anyone sees.
  EXPECT_EQ(byLanguage["zanmsg_fr.so"][254].texts[1], "&Connecter");
}

}  // namespace
