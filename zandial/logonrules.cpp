/*
 * Turns the product section's Enable* and Save* switches and a connection section's keys into the
 * logon dialog's layout, its check for required values, and the rules for writing the account,
 * organisation unit, save flag and scrambled password back. The config object keeps one current
 * section that every call shares, so each function selects its section with SetSection before each
 * group of reads and leaves whichever section it used last selected. Missing keys fall back per
 * key: in the layout the Enable* switches and Authentication count as on, while the *Required and
 * Save* keys count as off.
 */
#include "logonrules.h"

#include <cstdint>

#include "zan/zanconfig.h"

namespace zandial {
namespace {

constexpr char kProductSection[] = "ZANDOR";
constexpr char kDialDriver[] = "zanmobps.dll";

// Returns nullopt when GetValue reports anything but ZANCFG_OK, so callers can tell a missing key
// from a stored 0; SavePassword and UseLan depend on that difference.
std::optional<std::uint32_t> number(ZANConfig& config, const char16_t* key) {
  std::uint32_t value = 0;
  if (config.GetValue(key, value) != ZANCFG_OK) return std::nullopt;
  return value;
}

std::uint32_t numberOr(ZANConfig& config, const char16_t* key, std::uint32_t fallback) {
  return number(config, key).value_or(fallback);
}

// The buffer starts zero-filled and is cut at its first NUL, so the string keeps only what
// GetString wrote; n passes the buffer's size to GetString.
std::optional<std::string> text(ZANConfig& config, const char16_t* key, std::uint32_t size) {
  std::string buffer(size, '\0');
  std::uint32_t n = size;
  if (config.GetString(key, buffer.data(), n) != ZANCFG_OK) return std::nullopt;
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// Only A to Z are folded and every other byte must match exactly, and both strings must end
// together, so a longer name that merely starts with the driver's name does not match.
bool equalsIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

LogonLayout DecideLogonLayout(ZANConfig& config, const std::string& connection, bool savePasswordOption) {
  LogonLayout layout;
  config.SetSection(kProductSection);
  // Each product switch defaults to 1, so a product section without these keys shows every field.
  const std::uint32_t enableDomain = numberOr(config, u"EnableDomain", 1);
  const std::uint32_t enableAccount = numberOr(config, u"EnableAccountId", 1);
  const std::uint32_t enablePassword = numberOr(config, u"EnablePassword", 1);
  const std::uint32_t enableSave = numberOr(config, u"EnableSavePassword", 1);
  const std::uint32_t enableChange = numberOr(config, u"EnableChangeSettings", 1);
  // Authentication comes from the connection's own section; 0 there hides the password field and
  // the save box whatever the product allows.
  config.SetSection(connection.c_str());
  const std::uint32_t authentication = numberOr(config, u"Authentication", 1);

  layout.domainShown = enableDomain != 0;
  layout.accountShown = enableAccount != 0;
  layout.passwordShown = authentication != 0 && enablePassword != 0;
  layout.saveShown = enableSave != 0 && authentication != 0;
  // With "/s" the box still takes part, so its state is stored, but it is hidden and starts
  // checked.
  layout.saveBoxVisible = layout.saveShown && !savePasswordOption;
  // saveChecked stays empty when the box takes no part, or when neither "/s" nor a stored
  // SavePassword decides it.
  if (layout.saveShown) {
    if (savePasswordOption)
      layout.saveChecked = true;
    else if (const auto save = number(config, u"SavePassword"))
      layout.saveChecked = *save != 0;
  }

  // The settings button appears only when EnableChangeSettings is on and a non-empty
  // PreferredInterface names an interface that has UseLan=0 or uses kDialDriver.
  layout.changeSettingsShown = false;
  if (enableChange == 0) return layout;
  const auto preferred = text(config, u"PreferredInterface", 128);
  if (!preferred || preferred->empty()) return layout;
  // From here on the interface's section stays selected, and it is still selected after the
  // function returns.
  config.SetSection(preferred->c_str());
  // UseLan is checked first, so UseLan=0 sets rasMode even when the interface's NetworkDLL is the
  // dial driver; a UseLan that is missing or nonzero falls through to the library test.
  if (const auto useLan = number(config, u"UseLan"); useLan && *useLan == 0) {
    layout.rasMode = true;
    layout.changeSettingsShown = true;
  } else if (const auto dll = text(config, u"NetworkDLL", 260); dll && equalsIgnoringCase(*dll, kDialDriver)) {
    layout.changeSettingsShown = true;
  }
  return layout;
}

unsigned MissingLogonValue(ZANConfig& config, const std::string& connection, const LogonValues& values) {
  config.SetSection(connection.c_str());
  // Asked in the order the fields stand, so the first one missing is named.
  if (numberOr(config, u"AccountIdRequired", 0) != 0 && values.accountId.empty()) return IDS_ACCOUNT_REQUIRED;
  if (numberOr(config, u"DomainRequired", 0) != 0 && values.orgUnit.empty()) return IDS_DOMAIN_REQUIRED;
  // Here a missing Authentication counts as 0, and only the exact value 1 makes the password
  // required; Authentication=2, for example, shows the field but never requires it.
  if (numberOr(config, u"Authentication", 0) == 1 && values.password.empty()) return IDS_PASSWORD_REQUIRED;
  return 0;
}

bool PasswordMayBeStored(ZANConfig& config, const std::string& connection) {
  config.SetSection(kProductSection);
  const std::uint32_t enableSave = numberOr(config, u"EnableSavePassword", 1);
  config.SetSection(connection.c_str());
  const std::uint32_t authentication = numberOr(config, u"Authentication", 1);
  return enableSave != 0 && authentication != 0;
}

// Returns false without writing when the rule forbids storing, and also when SetEncryptedString
// fails.
bool StorePassword(ZANConfig& config, const std::string& connection, const std::string& password) {
  if (!PasswordMayBeStored(config, connection)) return false;
  config.SetSection(connection.c_str());
  return config.SetEncryptedString(u"EncryptedPassword", password.c_str()) == ZANCFG_OK;
}

// Account id and organisation unit are written only when they are shown and their product switch,
// off by default, is set.
void StoreLogonValues(ZANConfig& config, const std::string& connection, const LogonLayout& layout,
                      const LogonValues& values, bool saveChecked, bool savePasswordOption) {
  config.SetSection(kProductSection);
  const std::uint32_t saveAccount = numberOr(config, u"SaveAccountId", 0);
  const std::uint32_t saveDomain = numberOr(config, u"SaveDomain", 0);
  config.SetSection(connection.c_str());
  if (layout.accountShown && saveAccount != 0) config.SetString(u"AccountId", values.accountId.c_str());
  if (layout.saveShown) config.SetValue(u"SavePassword", std::uint32_t{saveChecked ? 1u : 0u});
  if (layout.domainShown && saveDomain != 0) config.SetString(u"OrgUnit", values.orgUnit.c_str());
  config.SetSection(connection.c_str());
  // Reads back the SavePassword just written when the box takes part, so this OK's box state
  // decides; without the box the earlier stored flag decides, and "/s" asks for storing in either
  // case.
  if (layout.passwordShown && (numberOr(config, u"SavePassword", 0) != 0 || savePasswordOption))
    StorePassword(config, connection, values.password);
}

// Checking only sets the flag, and StoreLogonValues writes the password on OK; unchecking empties
// EncryptedPassword with a plain SetString before it clears the flag.
void SaveBoxToggled(ZANConfig& config, const std::string& connection, bool checked) {
  config.SetSection(connection.c_str());
  if (checked) {
    config.SetValue(u"SavePassword", std::uint32_t{1});
  } else {
    config.SetString(u"EncryptedPassword", u"");
    config.SetValue(u"SavePassword", std::uint32_t{0});
  }
}

}  // namespace zandial
