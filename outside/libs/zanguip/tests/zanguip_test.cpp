// The properties library as the connection manager uses it: loaded from a
// private install folder, its export driven through the script driver.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/ui.h"
#include "zan/libservices.h"
#include "zanguip/zanguip.h"
#include "zantest/private_install.h"
#include "zantest/temp_dir.h"
#include "zantest/ui_recorder.h"

using zanguip::Block;
using zantest::TestScript;

namespace {

// The list of the other connections as the caller lays it out.
struct NameList {
  std::uint32_t count;
  const char* names[2];
};
// Makes sure the names sit where Names() reads the first pointer.
static_assert(offsetof(NameList, names) == offsetof(zanguip::NameListHead, first));

class Properties : public ::testing::Test {
 protected:
  // Loads the library from a private install and resolves the export by name, the way the
  // connection manager does.
  void SetUp() override {
    install_ = zantest::makePrivateInstall(dir_.path(), {"zanmsg.so", "zanguip.so"});
    ASSERT_FALSE(install_.empty());
    module_ = plat::Module(install_ + "/zanguip.dll");
    ASSERT_TRUE(module_) << plat::lastModuleError();
    run_ = module_.symbol<DoConnectionPropertiesFn>("DoConnectionProperties");
    ASSERT_NE(run_, nullptr);
    // The whole block is zeroed so that the memcmp comparisons cover every byte, padding and unset
    // fields included.
    std::memset(&block, 0, sizeof block);
    std::strcpy(block.name, "Office");
    std::strcpy(block.backup, "Home");
    std::strcpy(block.interfaceSection, "ConnInt1");
    std::strcpy(block.networkDll, "zanmobdr.dll");
    std::strcpy(block.autoStart, "mail");
    block.encryption = 2;
    block.authentication = 1;
    block.compression = 1;
    block.authorityLevel = 1;
  }
  void TearDown() override {
    // The library is released before its install is reset.
    module_.reset();
    zantest::resetPrivateInstall();
  }
  // The steps are queued on s before the export opens its modal dialog, and s lives until the
  // export returns.
  int run(const std::function<void(TestScript&)>& steps) {
    TestScript s;
    steps(s);
    return run_(0, &block, &list);
  }

  zantest::TempDir dir_;
  std::string install_;
  plat::Module module_;
  DoConnectionPropertiesFn run_ = nullptr;
  Block block{};
  NameList list{2, {"Home", "Work"}};
};

// Lists the combo's entries in index order.
std::vector<std::string> comboItems(plat::HWND dlg, int id) {
  std::vector<std::string> out;
  const auto n = plat::sendDlgItemMessage(dlg, id, plat::CB_GETCOUNT, 0, 0);
  for (plat::LRESULT i = 0; i < n; ++i) {
    char text[128] = {};
    plat::sendDlgItemMessage(dlg, id, plat::CB_GETLBTEXT, static_cast<plat::WPARAM>(i),
                             reinterpret_cast<plat::LPARAM>(text));
    out.emplace_back(text);
  }
  return out;
}

// Expects the entries "(none)", "Home" and "Work" with Home selected. The clicks turn compression
// from 1 to 0 and the other three flags from 0 to 1.
TEST_F(Properties, OkHandsBackWhatWasChanged) {
  EXPECT_EQ(
      run([](TestScript& s) {
        s.then([](plat::HWND dlg) {
          EXPECT_EQ(plat::getDlgItemText(dlg, zanguip::IDC_PROP_NAME), "Office");
          EXPECT_EQ(comboItems(dlg, zanguip::IDC_PROP_BACKUP), (std::vector<std::string>{"(none)", "Home", "Work"}));
          EXPECT_EQ(plat::getDlgItemText(dlg, zanguip::IDC_PROP_BACKUP), "Home");
          EXPECT_EQ(plat::getDlgItemText(dlg, zanguip::IDC_PROP_ENCRYPTION), "2");
        });
        s.pickText(zanguip::IDC_PROP_BACKUP, "Work").type(zanguip::IDC_PROP_AUTOSTART, "news");
        s.type(zanguip::IDC_PROP_ENCRYPTION, "4").type(zanguip::IDC_PROP_AUTHENTICATION, "x");
        s.click(zanguip::IDC_PROP_COMPRESSION).click(zanguip::IDC_PROP_ONEBUTTON);
        s.click(zanguip::IDC_PROP_ROUTE).click(zanguip::IDC_PROP_SERVICE).click(plat::IDOK);
      }),
      zanguip::PROPERTIES_OK);
  EXPECT_STREQ(block.backup, "Work");
  EXPECT_STREQ(block.autoStart, "news");
  EXPECT_EQ(block.encryption, 4u);
  // Not a number: the value stays.
  EXPECT_EQ(block.authentication, 1u);
  EXPECT_EQ(block.compression, 0u);
  EXPECT_EQ(block.oneButtonConnect, 1u);
  EXPECT_EQ(block.createDefaultRoute, 1u);
  EXPECT_EQ(block.isService, 1u);
  // The name and the interface section have no editable field, so they come back unchanged.
  EXPECT_STREQ(block.name, "Office");
  EXPECT_STREQ(block.interfaceSection, "ConnInt1");
}

// Picking "(none)", the entry at index 0, empties the backup. Cancel then returns something other
// than OK, and every byte of the block stays as it was.
TEST_F(Properties, NoBackupEmptiesItAndCancelChangesNothing) {
  EXPECT_EQ(run([](TestScript& s) { s.pickText(zanguip::IDC_PROP_BACKUP, "(none)").click(plat::IDOK); }),
            zanguip::PROPERTIES_OK);
  EXPECT_STREQ(block.backup, "");
  const Block before = block;
  EXPECT_NE(run([](TestScript& s) {
              s.type(zanguip::IDC_PROP_AUTOSTART, "other").pickText(zanguip::IDC_PROP_BACKUP, "Work");
              s.click(plat::IDCANCEL);
            }),
            zanguip::PROPERTIES_OK);
  EXPECT_EQ(std::memcmp(&before, &block, sizeof block), 0);
}

TEST_F(Properties, TextsFillingTheirFieldsAreReadAndWrittenWithinThem) {
  // Every byte of both fields set: no terminator in either.
  std::memset(block.backup, 'B', sizeof block.backup);
  std::memset(block.autoStart, 'A', sizeof block.autoStart);
  std::memset(block.name, 'N', sizeof block.name);
  const std::string longText(400, 'z');
  EXPECT_EQ(run([&](TestScript& s) {
              s.then([](plat::HWND dlg) {
                EXPECT_EQ(plat::getDlgItemText(dlg, zanguip::IDC_PROP_NAME), std::string(64, 'N'));
                EXPECT_EQ(plat::getDlgItemText(dlg, zanguip::IDC_PROP_BACKUP), std::string(64, 'B'));
                // autoStart holds 260 'A' bytes, but only 259 are shown.
                EXPECT_EQ(plat::getDlgItemText(dlg, zanguip::IDC_PROP_AUTOSTART), std::string(259, 'A'));
              });
              // 400 typed characters are stored as 259.
              s.type(zanguip::IDC_PROP_AUTOSTART, longText).click(plat::IDOK);
            }),
            zanguip::PROPERTIES_OK);
  // The backup kept is cut to its field, with its terminator inside it.
  EXPECT_EQ(block.backup[sizeof block.backup - 1], '\0');
  EXPECT_EQ(std::string(block.backup), std::string(63, 'B'));
  EXPECT_EQ(block.autoStart[sizeof block.autoStart - 1], '\0');
  EXPECT_EQ(std::string(block.autoStart), std::string(259, 'z'));
}

TEST_F(Properties, WithoutAuthorityNothingCanBeChanged) {
  // Authority 0 disables the backup, autostart and service controls and OK, and the procedure also
  // ignores OK.
  block.authorityLevel = 0;
  const Block before = block;
  EXPECT_NE(run([](TestScript& s) {
              s.then([](plat::HWND dlg) {
                for (int id : {zanguip::IDC_PROP_BACKUP, zanguip::IDC_PROP_AUTOSTART, zanguip::IDC_PROP_SERVICE,
                               static_cast<int>(plat::IDOK)})
                  EXPECT_FALSE(plat::isWindowEnabled(plat::getDlgItem(dlg, id))) << id;
              });
              // Enter must not apply anything. Cancel closes the dialog, and the block must match
              // its copy byte for byte.
              s.enter().click(plat::IDCANCEL);
            }),
            zanguip::PROPERTIES_OK);
  EXPECT_EQ(std::memcmp(&before, &block, sizeof block), 0);
}

}  // namespace
