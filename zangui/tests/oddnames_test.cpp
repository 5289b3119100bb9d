// Connections whose section names the store cannot address are not lost
// without a word: the person is told which ones, by a readable form of
// their names; the others are listed as usual, a tab in a name included.
#include <gtest/gtest.h>

#include "manager_fixture.h"
#include "plat/resource.h"

using guitest::GuiManager;
using zantest::TestScript;

namespace {

TEST_F(GuiManager, SectionsThatCannotBeReadAreNamedToThePerson) {
  const std::string longName = "Long" + std::string(296, 'L');
  TestScript s;
  s.answer(plat::IDOK);
  open("[ZANDOR]\r\nUserAuthorityLevel=1\r\n[Plain]\r\nSectionType=CONNECTION\r\n[Tab\tName]\r\nSectionType=CONNECTION\r\n[" +
       longName + "]\r\nSectionType=CONNECTION\r\n[Caf\xe9]\r\nSectionType=CONNECTION\r\n[Last]\r\nSectionType=CONNECTION\r\n");
  EXPECT_EQ(items(), (std::vector<std::string>{"New connection:0", "Plain:1", "Tab\tName:1", "Last:1"}));
  ASSERT_EQ(s.boxes().size(), 1u);
  const std::string said = s.boxes()[0].text;
  const std::string intro = plat::loadString(GetResourceHandle(), zangui::IDS_SECTIONS_LEFT_OUT).value_or("");
  ASSERT_FALSE(intro.empty());
  EXPECT_EQ(said, intro + "\n[Long" + std::string(36, 'L') + "... (300)]\n[Caf\xEF\xBF\xBD]");
  EXPECT_EQ(s.boxes()[0].type, plat::MB_OK | plat::MB_ICONWARNING);
  // A file whose sections all read says nothing.
  tpl.reset();
  TestScript quiet;
  open(kThree);
  EXPECT_TRUE(quiet.boxes().empty());
}

}  // namespace
