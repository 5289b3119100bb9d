/*
 * Keeps the gateway's accounts in one text file in the install folder: per account an id, a unit,
 * a must-change flag, a challenge kind, a salt and an iterated SHA-256 hash, plus an optional
 * authority certificate file name. load reads and checks the whole file and refuses it rather than
 * take part of it; save writes a new file beside it and renames it over the old. changePassword
 * and putAndSave take an exclusive lock file, reload the file, change it and save, so that changes
 * made under the lock are not lost to one another. checkPassword and checkCertificate answer
 * logons.
 */
#include "zansvc/accounts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "plat/entropy.h"
#include "plat/walltime.h"
#include "vumo/digest.h"
#include "vumo/object.h"
#include "vumo/rng.h"
#include "vumo/rsa.h"
#include "vumo/text.h"
#include "vumo/x509.h"
#include "zan/install.h"

namespace zansvc {

namespace {

// Rounds of the password hash: slow enough to make guessing from a stolen
// file costly, fast enough for a logon.
constexpr int kHashRounds = 20000;
// Sixteen random bytes, kept in the file as 32 hex digits.
constexpr std::size_t kSaltBytes = 16;
// The signature the dialer makes: PKCS#1 v1.5 over SHA-1 of the data.
constexpr std::int32_t kSignatureFlags = VUMO_RSA_HASH | VUMO_RSA_PKCS1 | VUMO_DIGEST_SHA1;
// Longest Base64 texts taken (as the dialer bounds them).
constexpr std::size_t kMaxCertB64 = 4095;
// The second text holds the challenge in Base64, a 0x03 mark, then the signature in Base64.
constexpr std::size_t kMaxSecondText = 8191;
// The largest certificate file read.
constexpr std::size_t kMaxAuthorityFile = 65536;
// The largest accounts file read: thousands of accounts. A larger one is
// refused, never read in part: what was not read would be lost at the next
// write.
constexpr std::size_t kMaxAccountsFile = 1u << 20;

// Lower-case hex, high half of each byte first: the byte 0x3c gives "3c". isHex below accepts only
// these digits, so a salt or hash written in upper case is refused by load.
std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Empty or odd-length text is refused, as no byte string written by hex gives it.
bool isHex(std::string_view s) {
  return !s.empty() && s.size() % 2 == 0 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Keeps empty fields and always yields at least one part: "a::b" gives {"a", "", "b"}, "" gives
// {""}. When at is npos, substr takes the rest.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// Takes exactly the names toString writes; anything else makes load refuse the line.
std::optional<Account::Challenge> challengeOf(const std::string& s) {
  if (s == "none") return Account::Challenge::None;
  if (s == "prompt") return Account::Challenge::Prompt;
  if (s == "certificate") return Account::Challenge::Certificate;
  return std::nullopt;
}

// The first call only sizes the buffer, the second decodes into it; a count that is not positive
// leaves the result empty.
std::vector<std::uint8_t> base64(std::string_view text) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(
      Vumo_base64Decode(text.data(), static_cast<std::int32_t>(text.size()), nullptr)));
  const std::int32_t n = Vumo_base64Decode(text.data(), static_cast<std::int32_t>(text.size()), out.data());
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Base64 strictly: the standard alphabet and padding only, so that what is
// checked is what was sent.
bool strictBase64(std::string_view text) {
  // Length must be a multiple of four and '=' may stand only in the last two places: "QQ=="
  // passes, while "Q=Q=" fails at its second character.
  if (text.empty() || text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!alpha && !(c == '=' && i + 2 >= text.size())) return false;
  }
  return true;
}

// The authority's certificate from its file: DER, or PEM's first block.
std::vector<std::uint8_t> readCertificateFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string data;
  // One byte beyond the largest taken is asked for, so that an oversized file is seen and refused
  // instead of being cut short.
  data.resize(kMaxAuthorityFile + 1);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  if (data.size() > kMaxAuthorityFile) return {};
  const auto begin = data.find("-----BEGIN CERTIFICATE-----");
  // Without a PEM header the whole file is taken as DER.
  if (begin == std::string::npos) return std::vector<std::uint8_t>(data.begin(), data.end());
  const auto bodyStart = data.find('\n', begin);
  const auto end = data.find("-----END CERTIFICATE-----", begin);
  // A missing END marker, or one before the body, gives an empty result, which the caller counts
  // as untrusted.
  if (bodyStart == std::string::npos || end == std::string::npos || end < bodyStart) return {};
  return base64(std::string_view(data).substr(bodyStart, end - bodyStart));
}

// The library objects of one check, released on every way out.
struct CryptoScope {
  // Released in reverse order of creation, the context last, after the certificates decoded with
  // it.
  Vumo_ctx* ctx = nullptr;
  void* authority = nullptr;
  void* cert = nullptr;
  ~CryptoScope() {
    Vumo_release(&cert);
    Vumo_release(&authority);
    Vumo_release(&ctx);
  }
};

// The lock every change of the file is made under: read, change, write.
class AccountsFileLock {
 public:
  AccountsFileLock() = default;
  ~AccountsFileLock() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
  }
  AccountsFileLock(const AccountsFileLock&) = delete;
  AccountsFileLock& operator=(const AccountsFileLock&) = delete;

  // Creates or opens "<accounts file>.lock" with mode 0600, not through a symbolic link, and tries
  // a non-blocking exclusive lock every 10 ms for up to 5000 ms. Any error other than EWOULDBLOCK
  // ends the tries at once. The lock stays held until the object is destroyed, so callers keep it
  // on the stack across load, change and save.
  bool take(std::string* error) {
    const std::string file = Accounts::path();
    if (file.empty()) return fail(error, "no install folder");
    const std::string name = file + ".lock";
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return fail(error, "cannot open \"" + name + "\": " + std::strerror(errno));
    for (int waited = 0;; waited += kLockPollMs) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK || waited >= kLockWaitMs) break;
      ::usleep(kLockPollMs * 1000);
    }
    return fail(error, "\"" + name + "\" stays locked by another process");
  }

 private:
  // Another change takes milliseconds; a holder that takes longer is stuck.
  static constexpr int kLockWaitMs = 5000;
  static constexpr int kLockPollMs = 10;
  static bool fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  }
  int fd_ = -1;
};

// Whether the moment lies within the certificate's validity (both ends
// included), compared as the 14-digit texts the library gives.
bool withinValidity(const void* cert, std::int64_t unixSeconds) {
  const char* notBefore = nullptr;
  const char* notAfter = nullptr;
  if (Vumo_certValidity(cert, &notBefore, &notAfter) != 0 || notBefore == nullptr || notAfter == nullptr) return false;
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  // Fixed width and most significant digit first, these texts compare as strings in time order; a
  // year beyond four digits makes strftime give more than 14 characters, and the check fails.
  if (gmtime_r(&t, &utc) == nullptr) return false;
  char now[16] = {};
  if (std::strftime(now, sizeof now, "%Y%m%d%H%M%S", &utc) != 14) return false;
  return std::strlen(notBefore) == 14 && std::strlen(notAfter) == 14 && std::strcmp(notBefore, now) <= 0 &&
         std::strcmp(now, notAfter) <= 0;
}

}  // namespace

// None, and any value outside the three, give "none".
const char* toString(Account::Challenge c) {
  switch (c) {
    case Account::Challenge::Prompt:
      return "prompt";
    case Account::Challenge::Certificate:
      return "certificate";
    case Account::Challenge::None:
      break;
  }
  return "none";
}

// The slash is added only when the folder lacks one. An empty result means the install folder is
// unknown, and every caller here counts that as a failure.
std::string Accounts::path() {
  char install[1024] = {};
  if (!GetInstallPath(install, sizeof install)) return {};
  std::string p = install;
  if (!p.empty() && p.back() != '/') p += '/';
  return p + kFileName;
}

bool Accounts::load(std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // A file that is refused leaves no account behind.
  accounts_.clear();
  authority.clear();
  const std::string file = path();
  if (file.empty()) return fail("no install folder");
  // Not blocking: something else in the file's place (a pipe) is refused
  // below, not waited on.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail("cannot read \"" + file + "\": " + std::strerror(errno));
  // Only a regular file is read, and only one owned by the effective user with no group or other
  // permission bits at all.
  struct stat st {};
  const bool statOk = ::fstat(fd, &st) == 0;
  if (!statOk || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("\"" + file + "\" is not a file");
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    return fail("\"" + file + "\" is refused: it is not the user's own, or others may read or write it");
  }
  // Read to its end, whatever its size said, and up to one byte beyond the
  // largest taken, so that a file that grew meanwhile is not taken in part.
  std::string text;
  int readError = 0;
  // EINTR is retried; reading stops at end of file, on an error, or once the text passes the
  // largest size taken.
  for (char chunk[65536];;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readError = errno;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxAccountsFile) break;
  }
  ::close(fd);
  if (readError != 0) return fail("cannot read \"" + file + "\": " + std::strerror(readError));
  if (text.size() > kMaxAccountsFile) {
    return fail("\"" + file + "\" is refused: it is larger than " + std::to_string(kMaxAccountsFile) +
                " bytes, the most taken");
  }
  std::vector<Account> accounts;
  std::string authority;
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    // Line ends of CR LF are taken as LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string where = "\"" + file + "\" line " + std::to_string(number);
    // Only a bare file name is taken, since the certificate is read from the install folder; a
    // later authority line replaces an earlier one.
    if (line.starts_with("authority=")) {
      authority = line.substr(10);
      if (authority.find('/') != std::string::npos || authority == "..") return fail(where + ": not a file name");
      continue;
    }
    if (!line.starts_with("account=")) return fail(where + ": unknown line");
    // Six fields: id, unit, must-change ("0" or "1"), challenge, salt, hash. The unit may be
    // empty, the id not; "account=id7::1:none:<salt>:<hash>" is taken with an empty unit.
    const auto f = split(line.substr(8), ':');
    if (f.size() != 6 || f[0].empty() || (f[2] != "0" && f[2] != "1") || !challengeOf(f[3]) || !isHex(f[4]) ||
        !isHex(f[5])) {
      return fail(where + ": malformed account");
    }
    // challengeOf is called again only after the check above proved it has a value.
    accounts.push_back(Account{f[0], f[1], f[2] == "1", *challengeOf(f[3]), f[4], f[5]});
  }
  // Members are replaced only after every line passed; a refusal leaves them empty, as cleared at
  // the start.
  accounts_ = std::move(accounts);
  this->authority = std::move(authority);
  return true;
}

bool Accounts::save(std::string* error) const {
  auto fail = [error](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  const std::string file = path();
  if (file.empty()) return fail("no install folder");
  // load skips lines starting with '#', so this heading is written anew each time.
  std::string text = "# The gateway's accounts for the core's stand-in. Passwords are salted hashes.\n";
  if (!authority.empty()) text += "authority=" + authority + "\n";
  for (const auto& a : accounts_) {
    text += "account=" + a.id + ":" + a.unit + ":" + (a.mustChange ? "1" : "0") + ":" + toString(a.challenge) + ":" +
            a.salt + ":" + a.hash + "\n";
  }
  const std::string temp = file + ".new";
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write \"" + temp + "\": " + std::strerror(errno));
  // A short write counts as failure; fsync comes before the rename so that the file put in place
  // has its contents on disk.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return fail("cannot replace \"" + file + "\": " + std::strerror(errno));
  }
  return true;
}

// Linear, first match; put keeps ids unique by replacing in place.
std::optional<Account> Accounts::find(std::string_view id) const {
  for (const auto& a : accounts_) {
    if (a.id == id) return a;
  }
  return std::nullopt;
}

// Round one hashes the salt text, a NUL and the password; each of the other 19999 rounds hashes
// the previous digest followed by that same input. The NUL keeps the boundary between salt and
// password fixed. The result is 64 lower-case hex digits, and the copies of the password are
// wiped.
std::string Accounts::hashPassword(std::string_view saltHex, std::string_view password) {
  std::uint8_t digest[VUMO_SHA256_LENGTH] = {};
  std::string input = std::string(saltHex) + '\0' + std::string(password);
  Vumo_sha256Digest(nullptr, reinterpret_cast<const std::uint8_t*>(input.data()),
                    static_cast<std::uint32_t>(input.size()), digest);
  for (int i = 1; i < kHashRounds; ++i) {
    std::string round(reinterpret_cast<const char*>(digest), sizeof digest);
    round += input;
    Vumo_sha256Digest(nullptr, reinterpret_cast<const std::uint8_t*>(round.data()),
                      static_cast<std::uint32_t>(round.size()), digest);
    plat::secureWipe(round.data(), round.size());
  }
  plat::secureWipe(input.data(), input.size());
  return hex(digest, sizeof digest);
}

void Accounts::put(const std::string& id, const std::string& unit, std::string_view password, bool mustChange,
                   Account::Challenge challenge) {
  // A fresh salt on every call, so the same password gives a different hash each time. An existing
  // id is replaced where it stands, keeping the order; a new one is appended.
  std::uint8_t salt[kSaltBytes] = {};
  plat::osRandom(salt, sizeof salt);
  Account a{id, unit, mustChange, challenge, hex(salt, sizeof salt), {}};
  a.hash = hashPassword(a.salt, password);
  for (auto& existing : accounts_) {
    if (existing.id == id) {
      existing = a;
      return;
    }
  }
  accounts_.push_back(a);
}

bool Accounts::checkPassword(const Account& account, std::string_view password) const {
  // An overlong password fails before any hashing is spent on it.
  if (password.size() > kMaxPassword) return false;
  const std::string h = hashPassword(account.salt, password);
  // Compared in full whatever differs first.
  unsigned diff = h.size() ^ account.hash.size();
  for (std::size_t i = 0; i < h.size() && i < account.hash.size(); ++i) diff |= static_cast<unsigned>(h[i] ^ account.hash[i]);
  return diff == 0;
}

// Reloads the file under the lock instead of using this object's copy, so changes made by others
// since the last load are kept. The must-change flag is cleared, unit and challenge kept. This
// object takes the new state only on success and is unchanged on any failure.
bool Accounts::changePassword(const std::string& id, std::string_view password, std::string* error) {
  AccountsFileLock lock;
  if (!lock.take(error)) return false;
  Accounts current;
  if (!current.load(error)) return false;
  const auto a = current.find(id);
  if (!a) {
    if (error != nullptr) *error = "no such account";
    return false;
  }
  current.put(a->id, a->unit, password, false, a->challenge);
  if (!current.save(error)) return false;
  *this = std::move(current);
  return true;
}

bool Accounts::putAndSave(const std::string& id, const std::string& unit, std::string_view password, bool mustChange,
                          Account::Challenge challenge, std::string* error) {
  AccountsFileLock lock;
  if (!lock.take(error)) return false;
  Accounts current;
  // Only a file that is not there at all is started afresh: one that was not
  // read, for whatever reason, is never written over.
  struct stat st {};
  // A load failure is accepted only when lstat says the file does not exist; load has then left
  // current empty, and the new file holds just this account.
  if (!current.load(error) && !(::lstat(path().c_str(), &st) != 0 && errno == ENOENT)) return false;
  current.put(id, unit, password, mustChange, challenge);
  if (!current.save(error)) return false;
  *this = std::move(current);
  return true;
}

Accounts::CertCheck Accounts::checkCertificate(std::string_view certificateB64, std::string_view second,
                                               std::string_view challenge, std::string_view accountId) const {
  // The challenge and the signature are split at the first 0x03.
  const auto mark = second.find('\x03');
  // All sizes and the alphabet are checked before anything is decoded.
  if (certificateB64.size() > kMaxCertB64 || second.size() > kMaxSecondText || mark == std::string_view::npos ||
      !strictBase64(certificateB64) || !strictBase64(second.substr(0, mark)) || !strictBase64(second.substr(mark + 1))) {
    return CertCheck::Malformed;
  }
  const auto der = base64(certificateB64);
  const auto sentChallenge = base64(second.substr(0, mark));
  const auto signature = base64(second.substr(mark + 1));
  // The decoded challenge must equal the issued one byte for byte; with none issued every answer
  // is refused.
  if (challenge.empty() || std::string(sentChallenge.begin(), sentChallenge.end()) != challenge) {
    return CertCheck::WrongChallenge;
  }
  char install[1024] = {};
  if (authority.empty() || !GetInstallPath(install, sizeof install)) return CertCheck::Untrusted;
  std::string folder = install;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const auto authorityDer = readCertificateFile(folder + authority);
  if (authorityDer.empty()) return CertCheck::Untrusted;

  CryptoScope s;
  if (Vumo_ctxNew(&s.ctx) < 0) return CertCheck::Untrusted;
  // A bad authority file is the core's side and counts as untrusted; a bad client certificate
  // counts as malformed.
  if (Vumo_certDecode(&s.authority, s.ctx, authorityDer.data(), static_cast<std::int32_t>(authorityDer.size())) < 0) {
    return CertCheck::Untrusted;
  }
  if (Vumo_certDecode(&s.cert, s.ctx, der.data(), static_cast<std::int32_t>(der.size())) < 0) return CertCheck::Malformed;
  // Only a result of exactly 1 counts as issued by the authority.
  if (Vumo_certCheckIssuer(s.authority, s.cert) != 1) return CertCheck::Untrusted;
  if (!withinValidity(s.cert, plat::unixTime())) return CertCheck::OutsideValidity;
  std::int32_t subjectLength = 0;
  const std::uint8_t* subject = Vumo_certSubject(s.cert, &subjectLength);
  char name[256] = {};
  if (subject == nullptr || Vumo_findAttributeText(subject, subjectLength, "2.5.4.3", 0, name, sizeof name) <= 0 ||
      accountId != name) {
    return CertCheck::WrongSubject;
  }
  // The signature must cover the challenge text itself, as issued, under the certificate's public
  // key; any result but 1 is a bad signature.
  const std::int32_t verified =
      Vumo_rsaVerify(Vumo_certPublicKey(s.cert), kSignatureFlags, nullptr,
                     reinterpret_cast<const std::uint8_t*>(challenge.data()), static_cast<std::int32_t>(challenge.size()),
                     signature.data(), static_cast<std::int32_t>(signature.size()));
  return verified == 1 ? CertCheck::Good : CertCheck::BadSignature;
}

}  // namespace zansvc
