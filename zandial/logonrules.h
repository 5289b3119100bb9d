#pragma once
// What the logon dialog shows and stores, decided from the product section's
// Enable* and Save* switches and the connection's keys, apart from the
// dialog's controls so that every caller that stores a password follows the
// same rule.
#include <optional>
#include <string>

class ZANConfig;

namespace zandial {

// Messages of the language library for a missing required value.
inline constexpr unsigned IDS_ACCOUNT_REQUIRED = 436;
inline constexpr unsigned IDS_DOMAIN_REQUIRED = 437;
inline constexpr unsigned IDS_PASSWORD_REQUIRED = 438;

struct LogonLayout {
  bool domainShown = true;
  bool accountShown = true;
  bool passwordShown = true;
  // The save box takes part: its state is stored on OK.
  bool saveShown = true;
  // The user sees the save box (hidden when "/s" decided it already).
  bool saveBoxVisible = true;
  // The box's state at start; none leaves it as the template has it.
  std::optional<bool> saveChecked;
  bool changeSettingsShown = true;
  // The change-settings dialog edits a dial-up entry rather than a modem
  // line's location.
  bool rasMode = false;
};

// connection: the section's name; savePasswordOption: "/s" was given.
LogonLayout DecideLogonLayout(ZANConfig& config, const std::string& connection, bool savePasswordOption);

struct LogonValues {
  std::string orgUnit;
  std::string accountId;
  std::string password;
};

// The message for the first missing required value the connection asks
// for, 0 when none is missing.
unsigned MissingLogonValue(ZANConfig& config, const std::string& connection, const LogonValues& values);

// A password may be kept only where the product allows saving passwords and
// the connection authenticates with one.
bool PasswordMayBeStored(ZANConfig& config, const std::string& connection);

// Stores the password scrambled as the connection's EncryptedPassword when
// PasswordMayBeStored allows it; true when it was stored.
bool StorePassword(ZANConfig& config, const std::string& connection, const std::string& password);

// The values the logon dialog keeps on OK: the account id and organisation
// unit where shown and the product saves them, the save box's state, and the
// password where the box or "/s" asks for it.
void StoreLogonValues(ZANConfig& config, const std::string& connection, const LogonLayout& layout,
                      const LogonValues& values, bool saveChecked, bool savePasswordOption);

// The user toggled the save box: unchecking forgets the stored password at
// once.
void SaveBoxToggled(ZANConfig& config, const std::string& connection, bool checked);

}  // namespace zandial
