// What the logon dialog shows and stores, decided over the product's and
// the connection's keys in a file of the test's own and read back apart
// from the store.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "logonrules.h"
#include "zan/zanconfig.h"
#include "zantest/ini_readback.h"
#include "zantest/temp_dir.h"

using zandial::LogonLayout;
using zandial::LogonValues;

namespace {

// Owns a temporary ZANDOR.INI and a ZANConfig on it that is built on first use.
class StoreTest {
 public:
  explicit StoreTest(const std::string& text) {
    zantest::writeFile(file(), text);
    const std::string f = file();
    // The path is copied one char per UTF-16 unit into the form that ZANConfig takes.
    path_ = std::u16string(f.begin(), f.end());
  }
  std::string file() const { return dir_ / "ZANDOR.INI"; }
  ZANConfig& config() {
    // Built lazily, so the file already exists when the store opens it; after `value` resets it,
    // the next call opens a fresh store on the file as it is on disk.
    if (!config_) config_.emplace(path_.c_str());
    return *config_;
  }
  // The file as the store left it once its object is gone.
  std::optional<std::string> value(const char* section, const char* key) {
    // The store object is destroyed before the file is read, so the check sees only what reached
    // the file.
    config_.reset();
    return zantest::iniValue(file(), section, key);
  }

 private:
  zantest::TempDir dir_;
  std::u16string path_;
  std::optional<ZANConfig> config_;
};

struct LayoutCase {
  const char* product;     // keys of [ZANDOR]
  const char* connection;  // keys of [Office]
  const char* iface;       // keys of [Iface]
  bool saveOption;
  bool domain, account, password, save, saveVisible;
  int checked;  // -1: left as it is
  bool change, ras;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << "[" << c.product << "][" << c.connection << "][" << c.iface << "] /s=" << c.saveOption;
}

class DialerLogonLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DialerLogonLayout, FollowsTheSwitchesAndTheConnection) {
  const LayoutCase& c = GetParam();
  // Each key text ends in \r\n, so joining the texts keeps the three sections apart.
  StoreTest store(std::string("[ZANDOR]\r\n") + c.product + "[Office]\r\nSectionType=CONNECTION\r\n" + c.connection +
                  "[Iface]\r\n" + c.iface);
  const LogonLayout l = zandial::DecideLogonLayout(store.config(), "Office", c.saveOption);
  EXPECT_EQ(l.domainShown, c.domain);
  EXPECT_EQ(l.accountShown, c.account);
  EXPECT_EQ(l.passwordShown, c.password);
  EXPECT_EQ(l.saveShown, c.save);
  EXPECT_EQ(l.saveBoxVisible, c.saveVisible);
  // checked -1 maps to nullopt: the layout leaves the box's state alone.
  EXPECT_EQ(l.saveChecked, c.checked < 0 ? std::nullopt : std::optional<bool>(c.checked == 1));
  EXPECT_EQ(l.changeSettingsShown, c.change);
  EXPECT_EQ(l.rasMode, c.ras);
}

// Points Office at the [Iface] section, which the settings-button cases fill.
constexpr const char* kDial = "PreferredInterface=Iface\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, DialerLogonLayout,
    ::testing::Values(
        // Nothing set: every field shows; no interface, no settings button.
        LayoutCase{"", "", "", false, true, true, true, true, true, -1, false, false},
        LayoutCase{"EnableDomain=0\r\n", "", "", false, false, true, true, true, true, -1, false, false},
        LayoutCase{"EnableAccountId=0\r\n", "", "", false, true, false, true, true, true, -1, false, false},
        LayoutCase{"EnablePassword=0\r\n", "", "", false, true, true, false, true, true, -1, false, false},
        // No password asked: neither the field nor the save box.
        LayoutCase{"", "Authentication=0\r\n", "", false, true, true, false, false, false, -1, false, false},
        LayoutCase{"", "Authentication=2\r\nSavePassword=1\r\n", "", false, true, true, true, true, true, 1, false,
                   false},
        LayoutCase{"EnableSavePassword=0\r\n", "SavePassword=1\r\n", "", false, true, true, true, false, false, -1,
                   false, false},
        LayoutCase{"", "SavePassword=0\r\n", "", false, true, true, true, true, true, 0, false, false},
        // "/s" checks the box and hides it, but not where saving is off.
        LayoutCase{"", "SavePassword=0\r\n", "", true, true, true, true, true, false, 1, false, false},
        LayoutCase{"EnableSavePassword=0\r\n", "", "", true, true, true, true, false, false, -1, false, false},
        // The settings button: dial-up entry, modem line, or neither.
        LayoutCase{"", kDial, "UseLan=0\r\n", false, true, true, true, true, true, -1, true, true},
        LayoutCase{"", kDial, "NetworkDLL=ZANMOBPS.DLL\r\n", false, true, true, true, true, true, -1, true, false},
        LayoutCase{"", kDial, "UseLan=1\r\nNetworkDLL=zanmobps.dll\r\n", false, true, true, true, true, true, -1, true,
                   false},
        LayoutCase{"", kDial, "NetworkDLL=zanmobdt.dll\r\n", false, true, true, true, true, true, -1, false, false},
        LayoutCase{"EnableChangeSettings=0\r\n", kDial, "UseLan=0\r\n", false, true, true, true, true, true, -1, false,
                   false}));

// `message` 0 means that nothing required is missing.
struct MissingCase {
  const char* connection;
  LogonValues values;
  unsigned message;
};

class DialerLogonMissing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(DialerLogonMissing, NamesTheFirstRequiredValueLeftEmpty) {
  StoreTest store(std::string("[ZANDOR]\r\n[Office]\r\n") + GetParam().connection);
  EXPECT_EQ(zandial::MissingLogonValue(store.config(), "Office", GetParam().values), GetParam().message);
}

constexpr const char* kAll = "Authentication=1\r\nDomainRequired=1\r\nAccountIdRequired=1\r\n";

// The values read as org unit, account, password. With all three required and all empty, the
// account is named first, then the unit, then the password; Authentication=2 requires nothing.
INSTANTIATE_TEST_SUITE_P(Table, DialerLogonMissing,
                         ::testing::Values(MissingCase{"", {}, 0}, MissingCase{kAll, {}, zandial::IDS_ACCOUNT_REQUIRED},
                                           MissingCase{kAll, {"", "joe", ""}, zandial::IDS_DOMAIN_REQUIRED},
                                           MissingCase{kAll, {"sales", "joe", ""}, zandial::IDS_PASSWORD_REQUIRED},
                                           MissingCase{kAll, {"sales", "joe", "pw"}, 0},
                                           MissingCase{"Authentication=2\r\n", {}, 0}));

struct StoreCase {
  const char* product;
  const char* connection;
  bool checked;
  bool saveOption;
  bool stored;
};

void PrintTo(const StoreCase& c, std::ostream* os) {
  *os << "[" << c.product << "][" << c.connection << "] checked=" << c.checked << " /s=" << c.saveOption;
}

class DialerLogonStore : public ::testing::TestWithParam<StoreCase> {};

TEST_P(DialerLogonStore, KeepsThePasswordScrambledOnlyWhereAllowed) {
  const StoreCase& c = GetParam();
  // The [Office] section here has no SectionType key, unlike the layout table.
  StoreTest store(std::string("[ZANDOR]\r\n") + c.product + "[Office]\r\n" + c.connection);
  const LogonLayout layout = zandial::DecideLogonLayout(store.config(), "Office", c.saveOption);
  // The box state and /s are passed alongside the layout that was decided from them.
  zandial::StoreLogonValues(store.config(), "Office", layout, {"sales", "joe", "Secret9"}, c.checked, c.saveOption);
  const auto stored = store.value("Office", "EncryptedPassword");
  EXPECT_EQ(stored.has_value(), c.stored);
  if (stored) {
    EXPECT_EQ(stored->find("Secret9"), std::string::npos) << *stored;
  }
  // `size` gives the buffer size to the decrypting read.
  std::uint32_t size = 64;
  char clear[64] = {};
  store.config().SetSection("Office");
  const int r = store.config().GetEncryptedString(u"EncryptedPassword", clear, size);
  if (c.stored) {
    EXPECT_EQ(r, ZANCFG_OK);
    EXPECT_STREQ(clear, "Secret9");
  }
  // Every other path that stores a password follows the same rule.
  EXPECT_EQ(zandial::StorePassword(store.config(), "Office", "Other1"), layout.saveShown);
}

// An unchecked box stores nothing unless /s asks for it. EnableSavePassword=0 or Authentication=0
// stops even a checked box with /s, and so does EnablePassword=0, which hides the password field.
INSTANTIATE_TEST_SUITE_P(
    Table, DialerLogonStore,
    ::testing::Values(StoreCase{"", "", true, false, true}, StoreCase{"", "", false, false, false},
                      StoreCase{"", "", false, true, true},
                      // Where the product forbids saving, "/s" stores nothing either.
                      StoreCase{"EnableSavePassword=0\r\n", "SavePassword=1\r\n", true, true, false},
                      StoreCase{"", "Authentication=0\r\nSavePassword=1\r\n", true, true, false},
                      StoreCase{"EnablePassword=0\r\n", "SavePassword=1\r\n", true, false, false}));

// EnableAccountId=0 hides the account, so SaveAccountId=1 stores nothing; SaveDomain=1 stores the
// unit; the unchecked box writes SavePassword=0 and no password.
TEST(DialerLogonStoreKeys, AccountAndUnitOnlyWhereShownAndSaved) {
  StoreTest store("[ZANDOR]\r\nSaveAccountId=1\r\nSaveDomain=1\r\nEnableAccountId=0\r\n[Office]\r\nSavePassword=1\r\n");
  const LogonLayout layout = zandial::DecideLogonLayout(store.config(), "Office", false);
  zandial::StoreLogonValues(store.config(), "Office", layout, {"sales", "joe", "pw"}, false, false);
  EXPECT_EQ(store.value("Office", "AccountId"), std::nullopt);
  EXPECT_EQ(store.value("Office", "OrgUnit"), "sales");
  EXPECT_EQ(store.value("Office", "SavePassword"), "0");
  EXPECT_EQ(store.value("Office", "EncryptedPassword"), std::nullopt);
}

TEST(DialerLogonStoreKeys, UncheckingTheBoxForgetsThePasswordAtOnce) {
  StoreTest store("[ZANDOR]\r\n[Office]\r\nSavePassword=1\r\n");
  ASSERT_TRUE(zandial::StorePassword(store.config(), "Office", "Secret9"));
  ASSERT_NE(store.value("Office", "EncryptedPassword").value_or(""), "");
  // The toggle writes at once. Turning it back on sets only the flag and brings back no password.
  zandial::SaveBoxToggled(store.config(), "Office", false);
  EXPECT_EQ(store.value("Office", "EncryptedPassword").value_or(""), "");
  EXPECT_EQ(store.value("Office", "SavePassword"), "0");
  zandial::SaveBoxToggled(store.config(), "Office", true);
  EXPECT_EQ(store.value("Office", "SavePassword"), "1");
}

}  // namespace
