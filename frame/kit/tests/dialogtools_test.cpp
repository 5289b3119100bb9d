// The steps every driver's dialogs share: a text key is read back whole or
// not at all, and a help request names its control or none.
#include <gtest/gtest.h>

#include <string>

#include "kit/dialogtools.h"
#include "kit_fixture.h"
#include "plat/types.h"
#include "plat/ui.h"
#include "zan/zanconfig.h"

using namespace kittest;

namespace {

class DialogTools : public KitEnv {};

TEST_F(DialogTools, ReadsATextKeyWholeOrNotAtAll) {
  writeModems("[KEYS]\r\nShort=abc\r\nFull=abcdefgh\r\nLong=abcdefghi\r\nEmpty=\r\n");
  ZANConfig cfg(plat::utf8ToUtf16(install() + "/modems.ini").c_str());
  cfg.SetSection("KEYS");
  struct Case {
    const char16_t* key;
    bool read;
    const char* text;  // what out holds afterwards
  };
  // Eight characters at the most; out starts as "kept".
  const Case cases[] = {
      {u"Short", true, "abc"}, {u"Full", true, "abcdefgh"}, {u"Empty", true, ""},
      {u"Long", false, "kept"}, {u"Missing", false, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::utf16ToUtf8(c.key));
    std::string out = "kept";
    EXPECT_EQ(kit::ReadKey(cfg, c.key, 8, out), c.read);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(kit::ReadKey(cfg, c.key, 8), c.read ? c.text : "");
  }
}

TEST_F(DialogTools, AHelpRequestNamesItsControlOrNone) {
  plat::HELPINFO info{};
  info.iCtrlId = 1234;
  EXPECT_EQ(kit::HelpControl(reinterpret_cast<plat::LPARAM>(&info)), 1234);
  EXPECT_EQ(kit::HelpControl(0), 0);
}

}  // namespace
