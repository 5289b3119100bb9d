#pragma once
// The gateway's accounts, as the core's stand-in checks logons: a file of
// its own in the install folder, "zansvc.accounts", owner-only. Lines:
//   # a comment
//   authority=<file in the install folder: the trusted authority's
//             certificate, DER or PEM>
//   account=<id>:<organisation unit>:<must change 0|1>:<none|prompt|certificate>:<salt hex>:<hash hex>
// Passwords are kept only as salted, iterated SHA-256 hashes. The file is
// rewritten as a whole (a new file renamed over the old one) when a password
// changes; every change reads the file afresh under an exclusive lock
// ("zansvc.accounts.lock" beside it), so what another process wrote since is
// kept.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zansvc {

struct Account {
  enum class Challenge { None, Prompt, Certificate };
  std::string id;
  std::string unit;
  bool mustChange = false;
  Challenge challenge = Challenge::None;
  std::string salt;  // hex
  std::string hash;  // hex
};

class Accounts {
 public:
  static constexpr const char* kFileName = "zansvc.accounts";
  // Longest password taken, in bytes.
  static constexpr std::size_t kMaxPassword = 64;

  // The file in the install folder; empty when there is no install folder.
  static std::string path();
  // Reads the file; false with *error set when it is missing, open to other
  // users, cannot be read to its end, is larger than any accounts file
  // (1 MiB), or is malformed: no account is known then, not even one an
  // earlier load found.
  bool load(std::string* error);
  // Writes the file (owner-only, atomically).
  bool save(std::string* error) const;

  const std::vector<Account>& accounts() const { return accounts_; }
  std::optional<Account> find(std::string_view id) const;
  // Adds or replaces an account, with a fresh salt for the password.
  void put(const std::string& id, const std::string& unit, std::string_view password, bool mustChange,
           Account::Challenge challenge);
  bool checkPassword(const Account& account, std::string_view password) const;
  // A new password for the account (must change cleared), made to the file
  // as it is now, under the lock; the accounts known here become the file's.
  bool changePassword(const std::string& id, std::string_view password, std::string* error);
  // Adds or replaces an account in the file as it is now, under the lock
  // (a missing file is started; one that cannot be read is left alone); the
  // accounts known here become the file's.
  bool putAndSave(const std::string& id, const std::string& unit, std::string_view password, bool mustChange,
                  Account::Challenge challenge, std::string* error);

  std::string authority;  // file name, in the install folder

  // A certificate logon: the certificate (Base64 DER) issued by the trusted
  // authority and naming the account as its subject's common name, and the
  // second text holding Base64 of the challenge, U+0003 and Base64 of the
  // signature (PKCS#1 v1.5 with SHA-1) over the challenge bytes.
  // The certificate must also be within its validity on the core's clock.
  enum class CertCheck { Good, Malformed, Untrusted, WrongSubject, WrongChallenge, BadSignature, OutsideValidity };
  CertCheck checkCertificate(std::string_view certificateB64, std::string_view second, std::string_view challenge,
                             std::string_view accountId) const;

  static std::string hashPassword(std::string_view saltHex, std::string_view password);

 private:
  std::vector<Account> accounts_;
};

const char* toString(Account::Challenge c);

}  // namespace zansvc
