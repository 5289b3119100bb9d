#pragma once
// The dialer's command line: logon values and switches given before the
// connection name, the name itself, and wiping a password given on the
// command line from the process's argument memory.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zandial {

// The longest logon value (account id, password, organisation unit), in
// wide characters, that the dialer's fields hold.
inline constexpr std::size_t kLogonValueMax = 32;
// The longest connection name, in bytes, the configuration store keeps as a
// section name; a longer one would be cut to a name that may select another
// section.
inline constexpr std::size_t kConnectionNameMax = 63;

// Exit codes of the dialer.
inline constexpr int kExitNothingDecided = -1;
inline constexpr int kExitNoConnection = 30;
// The settings could not be read (no descriptor left, a file that cannot be
// opened): whether the name is a connection is not known.
inline constexpr int kExitSettingsUnreadable = 31;

// Messages of the language library.
inline constexpr unsigned IDS_NOT_A_CONNECTION = 423;
inline constexpr unsigned IDS_NO_CONNECTION = 435;

struct CommandLine {
  CommandLine() = default;
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;
  CommandLine(CommandLine&& other) noexcept;
  CommandLine& operator=(CommandLine&& other) noexcept;
  // The password does not outlive the object.
  ~CommandLine();

  std::string accountId;  // UTF-8
  std::string password;   // UTF-8; never traced
  std::string orgUnit;    // UTF-8
  std::string name;       // UTF-8; empty when none was given or it was refused
  bool autoConnect = false;
  bool exitWhenDone = false;
  bool savePassword = false;
  // A value was refused as too long: the logon dialog asks for it instead.
  bool valueRefused = false;
  // The name is longer than the store keeps: message 423, exit code 30.
  bool nameTooLong = false;
  std::string tooLongName;  // that name, for the message
  // What the dialer traces about the line; no value of a password.
  std::vector<std::string> notes;
};

// Options are whole blank-separated words before the name: "/u:", "/p:" and
// "/o:" followed by their value, "/x" and "/s" alone. The first other word
// begins the name, which runs to the end of the line less trailing blanks.
CommandLine ParseCommandLine(std::string_view line);

// The arguments joined by single blanks, as one command line.
std::string JoinArguments(int argc, const char* const* argv);

// Overwrites, in place, the values of the "/p:" options that precede the
// name in argv (the name may start in any argument), leaving every other
// byte alone; returns how many values were wiped.
int WipePasswordArguments(int argc, char** argv);

// Zeroes the text's bytes in a way the compiler keeps, then empties it.
void WipeString(std::string& text);

}  // namespace zandial
