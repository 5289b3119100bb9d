#pragma once
// The dial-up phonebook (kRasPhonebookFile): one section per entry, named
// by the section; keys (names without case):
//
//   [Provider]
//   PhoneNumber=555123
//   UseCountryAndAreaCodes=1
//   CountryCode=49
//   AreaCode=30
//   User=alice                    ; the account the provider accepts;
//   PasswordHash=pbkdf2-sha256$ITERATIONS$SALTHEX$HASHHEX
//                                 ; absent User: any account
//   DialScript=678 676 connect    ; outcome of each dial in turn: "connect"
//                                 ; or an error number; the last repeats
//   ProviderNamespace=provider    ; /run/netns/<name>, or an absolute path
//   LocalAddress=10.64.64.2       ; the two ends of the link, as IPCP
//   RemoteAddress=10.64.64.1      ; would set them
//
// The password is never stored: PasswordHash is PBKDF2 with HMAC-SHA-256
// over the password and the salt (what `openssl kdf ... PBKDF2` makes).
#include <string>
#include <vector>

#include "plat/ras.h"

namespace plat {

struct RasPhonebookEntry {
  std::string name;
  RasEntry properties;
  std::string user;
  std::string passwordHash;
  // Outcomes in turn: 0 connects, anything else fails the dial with it.
  std::vector<DWORD> script{0};
  std::string providerNamespace;  // a path
  std::string localAddress = "10.64.64.2";
  std::string remoteAddress = "10.64.64.1";
};

// Reads a phonebook's text. Lines outside a section, comments (";", "#")
// and unknown keys are skipped. A bad value (a number, an address, a
// namespace that is neither a plain name nor an absolute path, a script
// item) makes the whole file RAS_ERROR_CORRUPT_PHONEBOOK, naming the line
// in *why; a repeated entry name (without case) likewise.
DWORD parseRasPhonebook(const std::string& text, std::vector<RasPhonebookEntry>& out, std::string* why = nullptr);

// Reads the file; RAS_ERROR_CANNOT_OPEN_PHONEBOOK when it cannot be read.
DWORD readRasPhonebook(const std::string& path, std::vector<RasPhonebookEntry>& out, std::string* why = nullptr);

// The entry of that name (without case), or null.
const RasPhonebookEntry* findRasEntry(const std::vector<RasPhonebookEntry>& entries, const std::string& name);

}  // namespace plat
