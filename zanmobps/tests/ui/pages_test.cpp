// The dial-up property pages on a host window: what each shows of the
// section, its check, what it saves, and help; GetPropertyPages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/kitids.h"
#include "kit/serialportpage.h"
#include "plat/winconst.h"
#include "psconfigui.h"
#include "rdn.h"
#include "ui_fixture.h"

using namespace pstest;
using namespace dialup;
using zantest::TestScript;

namespace {

// DialPages adds nothing of its own. Each page it opens sits in the install folder UiEnv prepares,
// so a page with no stored number sees the dialing location's codes 49 and 30.
class DialPages : public zantest::PageTest<UiEnv> {};

// The stored DialString is split for display. "+1 (613) 555 0100" gives 1, 613 and "555 0100", and
// runs of blanks are collapsed. Without parentheses, everything after the country goes to the
// number and the area stays empty. Text without a leading plus, or with an unclosed parenthesis,
// shows all three fields empty. An absent key takes the location's 49 and 30 with an empty number.
TEST_F(DialPages, DialNumberPageReadsTheNumberWhole) {
  struct Case {
    // Null means the key is left out of the section entirely, which is not the same as an empty
    // value.
    const char* stored;  // null: absent
    const char* country;
    const char* area;
    const char* number;
  } cases[] = {
      {"+1 (613) 555 0100", "1", "613", "555 0100"},
      {"+1  (613)   555 0100  ", "1", "613", "555 0100"},
      {"+44 20 7946 0000", "44", "", "20 7946 0000"},
      {"+49 (30) 1234 5678 9012 3456 7890 1234 5678 9012 3456 78", "49", "30",
       "1234 5678 9012 3456 7890 1234 5678 9012 3456 78"},
      {"5551000", "", "", ""},
      {"+1 (613 555", "", "", ""},
      {nullptr, "49", "30", ""},  // the dialing location's codes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(absent)");
    // A null case opens the page on empty section text, so DialString is missing rather than
    // present and empty.
    open<DialNumberPage>(c.stored ? std::string("DialString=") + c.stored + "\r\n" : std::string());
    EXPECT_EQ(text(IDC_COUNTRY), c.country);
    EXPECT_EQ(text(IDC_AREA), c.area);
    EXPECT_EQ(text(IDC_NUMBER), c.number);
  }
}

// An unedited number is written back exactly as stored, doubled blanks included, even though the
// display collapses them. Once a field is typed into, the string is rebuilt as "+country (area)
// number". For example, 1, 919 and 5551000 become "+1 (919) 5551000".
TEST_F(DialPages, DialNumberPageSavesAnUnchangedNumberByteForByte) {
  struct Case {
    const char* stored;
    std::function<void(TestScript&)> change;
    const char* saved;
  } cases[] = {
      {"+1 (613) 555 0100", [](TestScript&) {}, "+1 (613) 555 0100"},
      {"+1  (613)   555 0100", [](TestScript&) {}, "+1  (613)   555 0100"},
      {"+1 (613) 555 0100", [](TestScript& s) { s.type(IDC_NUMBER, "555 0199"); }, "+1 (613) 555 0199"},
      {"5551000", [](TestScript& s) { s.type(IDC_COUNTRY, "1").type(IDC_AREA, "919").type(IDC_NUMBER, "5551000"); },
       "+1 (919) 5551000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto& p = open<DialNumberPage>(std::string("DialString=") + c.stored + "\r\n");
    // The scripted change runs against the open page before its check and save.
    act(c.change);
    // Validate returns 0 to accept. The check must pass before Save, or the saved value would not
    // be meaningful.
    ASSERT_EQ(p.Validate(), 0);
    p.Save();
    EXPECT_EQ(section()["DialString"], c.saved);
  }
}

// Each page's Validate returns 0 to accept. It returns 1 to refuse, after showing exactly one
// message box. The call-back number may hold at most 12 digits, and blanks do not count: "1234
// 5678 9012" passes, while 13 plain digits fail. Empty fields are accepted when their check box is
// cleared.
TEST_F(DialPages, ChecksTellTheUserAndRefuse) {
  struct Case {
    const char* name;
    std::function<ChildPage&(DialPages&)> open;
    std::function<void(TestScript&)> input;
    int result;
  };
  // Each opener writes a section complete enough that the page validates without any input.
  const auto dial = [](DialPages& t) -> ChildPage& { return t.open<DialNumberPage>("DialString=+1 (613) 5550100\r\n"); };
  const auto callBack = [](DialPages& t) -> ChildPage& {
    return t.open<CallBackPage>("enable-callback=1\r\nlocal_country_value=1\r\nlocal_ac=919\r\nlocal_number=5551234\r\n");
  };
  const auto reconnect = [](DialPages& t) -> ChildPage& {
    return t.open<ReconnectPage>("connect-retries=3\r\nconnect-retry-interval=10\r\nshort-hold-timeout=30\r\n");
  };
  const Case cases[] = {
      {"number complete", dial, [](TestScript&) {}, 0},
      {"number empty", dial, [](TestScript& s) { s.type(IDC_NUMBER, ""); }, 1},
      {"country empty", dial, [](TestScript& s) { s.type(IDC_COUNTRY, ""); }, 1},
      {"area empty", dial, [](TestScript& s) { s.type(IDC_AREA, ""); }, 1},
      {"call-back complete", callBack, [](TestScript&) {}, 0},
      {"call-back without number", callBack, [](TestScript& s) { s.type(IDC_LOCAL_NUMBER, ""); }, 1},
      {"call-back 13 digits", callBack, [](TestScript& s) { s.type(IDC_LOCAL_NUMBER, "1234567890123"); }, 1},
      {"call-back 12 digits with blanks", callBack, [](TestScript& s) { s.type(IDC_LOCAL_NUMBER, "1234 5678 9012"); }, 0},
      {"call-back off, fields empty", callBack, [](TestScript& s) { s.type(IDC_LOCAL_NUMBER, "").click(IDC_CALL_BACK); }, 0},
      {"reconnect as read", reconnect, [](TestScript&) {}, 0},
      {"retries emptied", reconnect, [](TestScript& s) { s.type(IDC_RETRIES, ""); }, 1},
      {"interval emptied", reconnect, [](TestScript& s) { s.type(IDC_INTERVAL, ""); }, 1},
      {"short hold emptied", reconnect, [](TestScript& s) { s.type(IDC_SHORT_HOLD_TIME, ""); }, 1},
      {"short hold emptied but off", reconnect,
       [](TestScript& s) { s.type(IDC_SHORT_HOLD_TIME, "").click(IDC_USE_SHORT_HOLD); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildPage& p = c.open(*this);
    act(c.input);
    // A separate script covers the check itself. When a refusal is expected, it answers the box
    // with OK, and boxes() must then hold exactly that box, or no box on acceptance.
    TestScript s;
    if (c.result == 1) s.answer(plat::IDOK);
    EXPECT_EQ(p.Validate(), c.result);
    ASSERT_EQ(s.boxes().size(), c.result == 1 ? 1u : 0u);
    if (c.result == 1) {
      EXPECT_EQ(s.boxes()[0].text, "Some settings are missing or not valid.");
      EXPECT_EQ(s.boxes()[0].caption, "Settings");
      // Only the icon and system-modal bits are compared, so the button bits are not fixed by this
      // check.
      EXPECT_EQ(s.boxes()[0].type & (plat::MB_ICONINFORMATION | plat::MB_SYSTEMMODAL),
                plat::MB_ICONINFORMATION | plat::MB_SYSTEMMODAL);
    }
  }
}

// With enable-callback=0, the page shows the check cleared and the local number blank, even though
// the section holds one. It also shows force-country unchecked despite force_local_cc=1. Clearing
// the check later leaves the typed text in the fields, but Save then writes empty values and both
// force flags as 0.
TEST_F(DialPages, CallBackPageClearsAndDisablesWhenOff) {
  // These are the controls that follow the call-back check: disabled while it is off, enabled
  // while it is on.
  const std::vector<int> nine = {IDC_LABEL_B, IDC_LABEL_A, IDC_LABEL_C, IDC_LABEL_D, IDC_LOCAL_COUNTRY,
                                 IDC_LOCAL_AREA, IDC_LOCAL_NUMBER, IDC_PAGE_FORCE_COUNTRY, IDC_PAGE_FORCE_AREA};
  auto& p = open<CallBackPage>(
      "enable-callback=0\r\nlocal_country_value=1\r\nlocal_ac=919\r\nlocal_number=5551234\r\nforce_local_cc=1\r\n");
  EXPECT_FALSE(checked(IDC_CALL_BACK));
  EXPECT_EQ(text(IDC_LOCAL_NUMBER), "");
  EXPECT_FALSE(checked(IDC_PAGE_FORCE_COUNTRY));
  for (const int id : nine) EXPECT_FALSE(enabled(id)) << id;
  act([](TestScript& s) { s.click(IDC_CALL_BACK); });
  for (const int id : nine) EXPECT_TRUE(enabled(id)) << id;
  act([](TestScript& s) {
    s.type(IDC_LOCAL_COUNTRY, "44").type(IDC_LOCAL_AREA, "20").type(IDC_LOCAL_NUMBER, "79460000").click(IDC_PAGE_FORCE_AREA);
  });
  p.Save();
  Section k = section();
  EXPECT_EQ(k["enable-callback"], "1");
  EXPECT_EQ(k["local_country_value"], "44");
  EXPECT_EQ(k["local_ac"], "20");
  EXPECT_EQ(k["local_number"], "79460000");
  // force_local_cc is saved as 0 because it opened unchecked and was never clicked. The stored 1
  // is not carried over.
  EXPECT_EQ(k["force_local_cc"], "0");
  EXPECT_EQ(k["force_local_ac"], "1");
  // Cleared: the fields keep their text until the save empties them.
  act([](TestScript& s) { s.click(IDC_CALL_BACK); });
  EXPECT_EQ(text(IDC_LOCAL_NUMBER), "79460000");
  p.Save();
  k = section();
  EXPECT_EQ(k["enable-callback"], "0");
  EXPECT_EQ(k["local_country_value"], "");
  EXPECT_EQ(k["local_ac"], "");
  EXPECT_EQ(k["local_number"], "");
  EXPECT_EQ(k["force_local_cc"], "0");
  EXPECT_EQ(k["force_local_ac"], "0");
}

// An empty section shows retries 15, interval 0 and short hold 0, with both checks cleared.
// Spinning retries up by 1 from 15 saves 16. Spinning short hold by 3 from 0 saves 3.
TEST_F(DialPages, ReconnectPageDefaultsAndShortHold) {
  auto& p = open<ReconnectPage>("");
  EXPECT_EQ(text(IDC_RETRIES), "15");
  EXPECT_EQ(text(IDC_INTERVAL), "0");
  EXPECT_EQ(text(IDC_SHORT_HOLD_TIME), "0");
  EXPECT_FALSE(checked(IDC_USE_SHORT_HOLD));
  EXPECT_FALSE(checked(IDC_AUTO_RECONNECT));
  // The short-hold label, edit and spin stay disabled until the short-hold check is set.
  for (const int id : {IDC_LABEL_B, IDC_LABEL_A, IDC_SHORT_HOLD_TIME, IDC_SHORT_HOLD_SPIN}) EXPECT_FALSE(enabled(id)) << id;
  act([](TestScript& s) {
    s.click(IDC_USE_SHORT_HOLD).spin(IDC_SHORT_HOLD_SPIN, 3).spin(IDC_RETRIES_SPIN, 1).click(IDC_AUTO_RECONNECT);
  });
  EXPECT_TRUE(enabled(IDC_SHORT_HOLD_TIME));
  ASSERT_EQ(p.Validate(), 0);
  p.Save();
  Section k = section();
  EXPECT_EQ(k["connect-retries"], "16");
  EXPECT_EQ(k["connect-retry-interval"], "0");
  EXPECT_EQ(k["auto-reconnect"], "1");
  EXPECT_EQ(k["short-hold-timeout"], "3");
  // Short hold cleared: saved as 0 whatever the edit held.
  act([](TestScript& s) { s.click(IDC_USE_SHORT_HOLD); });
  p.Save();
  EXPECT_EQ(section()["short-hold-timeout"], "0");
  EXPECT_EQ(text(IDC_SHORT_HOLD_TIME), "0");
}

// Each pair is a control and the help id it must request. A label shares its field's id; for
// example, 1124 asks for 1119 as 1119 does. Control 578 must ask with HELP_CONTEXT and the page's
// own dialog id. Every other control uses HELP_CONTEXTPOPUP.
TEST_F(DialPages, HelpOnEveryPagesControls) {
  struct Case {
    std::function<ChildPage&(DialPages&)> open;
    std::vector<std::pair<int, std::uintptr_t>> asks;  // control, help id
  };
  const Case cases[] = {
      {[](DialPages& t) -> ChildPage& { return t.open<DialNumberPage>(""); },
       {{578, 367}, {1119, 1119}, {1124, 1119}, {1120, 1120}, {1125, 1120}, {1121, 1121}, {1126, 1121}}},
      {[](DialPages& t) -> ChildPage& { return t.open<CallBackPage>("enable-callback=1\r\n"); },
       {{578, 369}, {1011, 1096}, {1096, 1096}, {1097, 1097}, {1116, 1097}, {1098, 1098}, {1117, 1098},
        {1105, 1105}, {1107, 1107}, {1109, 1109}}},
      {[](DialPages& t) -> ChildPage& { return t.open<ReconnectPage>("short-hold-timeout=5\r\n"); },
       {{578, 371}, {1087, 1087}, {1088, 1087}, {1127, 1087}, {1129, 1087}, {1089, 1089}, {1090, 1089},
        {1128, 1089}, {1130, 1089}, {1101, 1101}, {1102, 1101}, {1114, 1101}, {1131, 1101}, {1112, 1112},
        {1118, 1118}}},
  };
  for (const auto& c : cases) {
    ChildPage& p = c.open(*this);
    SCOPED_TRACE(p.GetDialogId());
    // helps is cleared per page so that its entries line up one to one, by index, with this page's
    // asks.
    helps.clear();
    act([&](TestScript& s) {
      // Requests are made in table order, because the recorded helps are compared position by
      // position.
      for (const auto& [control, id] : c.asks) s.help(control);
    });
    ASSERT_EQ(helps.size(), c.asks.size());
    for (std::size_t i = 0; i < helps.size(); ++i) {
      SCOPED_TRACE(c.asks[i].first);
      EXPECT_EQ(helps[i].data, c.asks[i].second);
      EXPECT_EQ(helps[i].command, c.asks[i].first == 578 ? plat::HELP_CONTEXT : plat::HELP_CONTEXTPOPUP);
    }
  }
}

// A click on control 578 must record a single HELP_CONTEXT request whose data equals the page's
// dialog id. Those ids are 367, 369 and 371, the same ids GetPropertyPages reports.
TEST_F(DialPages, TheHelpButtonOfEveryPageShowsThePagesHelp) {
  const std::pair<std::function<ChildPage&(DialPages&)>, std::uintptr_t> cases[] = {
      {[](DialPages& t) -> ChildPage& { return t.open<DialNumberPage>(""); }, 367},
      {[](DialPages& t) -> ChildPage& { return t.open<CallBackPage>("enable-callback=1\r\n"); }, 369},
      {[](DialPages& t) -> ChildPage& { return t.open<ReconnectPage>(""); }, 371},
  };
  for (const auto& [open, topic] : cases) {
    ChildPage& p = open(*this);
    SCOPED_TRACE(p.GetDialogId());
    helps.clear();
    act([](TestScript& s) { s.click(578); });
    ASSERT_EQ(helps.size(), 1u);
    EXPECT_EQ(helps[0].data, topic);
    EXPECT_EQ(helps[0].command, plat::HELP_CONTEXT);
  }
}

// For the section "ConnInt1", GetPropertyPages returns a count of 4 and a new[] array of entries.
// The caller becomes owner of each page and of the array. The modem page, with dialog 105, comes
// first, then the three dial-up pages.
TEST_F(DialPages, GetPropertyPagesGivesFourInOrder) {
  RDNPageEntry* pages = nullptr;
  ASSERT_EQ(GetPropertyPages(host->wnd(), u"ConnInt1", &pages), 4);
  ASSERT_NE(pages, nullptr);
  EXPECT_NE(dynamic_cast<SerialPortPage*>(pages[0].page), nullptr);
  EXPECT_NE(dynamic_cast<DialNumberPage*>(pages[1].page), nullptr);
  EXPECT_NE(dynamic_cast<CallBackPage*>(pages[2].page), nullptr);
  EXPECT_NE(dynamic_cast<ReconnectPage*>(pages[3].page), nullptr);
  const std::u16string titles[] = {u"Modem", u"Number to dial", u"Call-back", u"Reconnection"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::u16string(pages[i].title), titles[i]);
    EXPECT_EQ(pages[i].page->GetDialogId(), (std::vector<unsigned>{105, 367, 369, 371}[i]));
    // Each page is deleted through its entry before the array itself is freed with delete[].
    delete pages[i].page;
  }
  delete[] pages;
}

}  // namespace
