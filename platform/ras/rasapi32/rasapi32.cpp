// The dial-up networking module: the functions the system binds by name
// from "rasapi32.dll". With a test's back-end installed (ScopedRas) they go
// to it; otherwise to this module's own, which dials the entries of the
// phonebook over a real link.
//
// This kernel has no PPP, so a connection is a veth pair: the near end, in
// the caller's network namespace, is the dial-up adapter ("rasN", its alias
// the entry's name, the two addresses set as IPCP would, a default route
// over it); the far end ("rasNp") moves into the entry's provider
// namespace. Hang-up deletes the pair; the pair deleted from the far side is
// a lost link (629). Links of the phonebook's entries that are up when the
// module looks (made by another process) are listed as connections too.
//
// The notifier thread starts with the first dial, never while the module
// loads: a thread started from a loader constructor can deadlock the
// loader. It ends when the module unloads.
//
// Making a link runs outside commands, each bounded and the whole bounded
// too; one that does not end in its time ends the bring-up (a later one
// would hang the same way). A hang-up of the connection, or the module's
// unload, kills the command under way and stops the bring-up there. A
// hang-up whose removal does not end is tried again; a link it still cannot
// remove is the hang-up's error.
#include <net/if.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/fdwait.h"
#include "plat/iphlp.h"
#include "plat/process.h"
#include "plat/rasfake.h"
#include "plat/rasphonebook.h"
#include "plat/winconst.h"

#define RAS_EXPORT extern "C" __attribute__((visibility("default")))

using plat::DWORD;
using plat::HRASCONN;

namespace {

// One outside command, and the whole of a link's bring-up.
constexpr std::uint32_t kCommandMs = 10000;
constexpr std::uint32_t kBringUpMs = 30000;
// A killed command is gone at once; this only bounds collecting it.
constexpr std::uint32_t kReapMs = 2000;
constexpr int kMaxLinks = 64;
// How often a hang-up tries to remove its link.
constexpr int kRemoveTries = 2;

enum class Ran { Ok, Failed, TimedOut, Abandoned };

int openPidfd(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Runs a program from its argument vector for up to limitMs; Ok when it
// ended with 0. A readable abandonFd (-1: none) kills it early. A command
// that does not end in its time is killed.
Ran runCommand(const std::vector<std::string>& argv, std::uint32_t limitMs = kCommandMs, int abandonFd = -1) {
  plat::Process p;
  if (plat::Process::start(argv, p) != plat::ERROR_SUCCESS) return Ran::Failed;
  bool ended = false;
  bool abandoned = false;
  const int pidfd = abandonFd >= 0 ? openPidfd(p.pid()) : -1;
  if (pidfd >= 0) {
    switch (plat::waitReadable(pidfd, abandonFd, limitMs)) {
      case plat::FdWait::Ready: ended = p.wait(kReapMs) == plat::WAIT_OBJECT_0; break;
      case plat::FdWait::Woken: abandoned = true; break;
      case plat::FdWait::TimedOut: break;
      case plat::FdWait::Failed: ended = p.wait(limitMs) == plat::WAIT_OBJECT_0; break;
    }
    ::close(pidfd);
  } else {
    // Without a descriptor for the program only its own bound ends it.
    ended = p.wait(limitMs) == plat::WAIT_OBJECT_0;
  }
  if (ended) return p.exitCode() == 0u ? Ran::Ok : Ran::Failed;
  p.kill();
  p.wait(kReapMs);
  return abandoned ? Ran::Abandoned : Ran::TimedOut;
}

bool hexBytes(const std::string& hex, std::vector<unsigned char>& out) {
  if (hex.empty() || hex.size() % 2) return false;
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

// "pbkdf2-sha256$ITERATIONS$SALTHEX$HASHHEX" against a password; a value
// of any other form matches nothing.
bool passwordMatches(const std::string& stored, const std::string& password) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t d = stored.find('$', start);
    parts.push_back(stored.substr(start, d == std::string::npos ? std::string::npos : d - start));
    if (d == std::string::npos) break;
    start = d + 1;
  }
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
  if (parts[1].empty() || parts[1].size() > 7 || parts[1].find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const int iterations = std::stoi(parts[1]);
  std::vector<unsigned char> salt, want;
  if (iterations < 1 || !hexBytes(parts[2], salt) || !hexBytes(parts[3], want) || want.size() != 32) return false;
  std::vector<unsigned char> got(want.size());
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(got.size()), got.data()) != 1) {
    return false;
  }
  const bool same = CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
  OPENSSL_cleanse(got.data(), got.size());
  return same;
}

bool isLinkName(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 3, "ras") != 0) return false;
  return name.find_first_not_of("0123456789", 3) == std::string::npos;
}

// The kernel's interfaces of this namespace: name -> {index, alias}.
std::map<std::string, std::pair<unsigned, std::string>> rasLinks() {
  std::map<std::string, std::pair<unsigned, std::string>> out;
  std::vector<plat::MIB_IFROW> rows;
  if (plat::netlinkIpHelper().interfaces(rows) != plat::ERROR_SUCCESS) return out;
  for (const plat::MIB_IFROW& r : rows) {
    std::string name;
    for (std::size_t i = 0; i < plat::MAX_INTERFACE_NAME_LEN && r.wszName[i]; ++i) {
      name += static_cast<char>(r.wszName[i] & 0x7F);
    }
    if (!isLinkName(name)) continue;
    out[name] = {r.dwIndex, std::string(reinterpret_cast<const char*>(r.bDescr), r.dwDescrLen)};
  }
  return out;
}

class LinkRas final : public plat::ScriptedRas {
 public:
  LinkRas() { keepRecords_ = false; }
  ~LinkRas() override { stopNotifier(); }

  DWORD enumConnections(std::vector<plat::RasConnection>& out) override {
    std::lock_guard g(adoptLock_);
    DWORD rc = ScriptedRas::enumConnections(out);
    if (rc) return rc;
    std::vector<plat::RasPhonebookEntry> book;
    if (plat::readRasPhonebook(plat::rasPhonebookPath(), book) != 0) return 0;
    bool added = false;
    for (const auto& [name, link] : rasLinks()) {
      const plat::RasPhonebookEntry* entry = plat::findRasEntry(book, link.second);
      if (!entry) continue;
      bool known = false;
      for (const plat::RasConnection& c : out) known = known || c.deviceName == name;
      if (known) continue;
      const HRASCONN h = addConnection(entry->name, plat::RASCS_Connected, name);
      setIndex(h, link.first);
      added = true;
    }
    return added ? ScriptedRas::enumConnections(out) : 0;
  }

  DWORD entryProperties(const std::string& name, plat::RasEntry& out) override {
    std::vector<plat::RasPhonebookEntry> book;
    if (DWORD rc = plat::readRasPhonebook(plat::rasPhonebookPath(), book)) return rc;
    const plat::RasPhonebookEntry* e = plat::findRasEntry(book, name);
    if (!e) return plat::RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    out = e->properties;
    return 0;
  }

  DWORD enumEntries(std::vector<std::string>& out) override {
    std::vector<plat::RasPhonebookEntry> book;
    if (DWORD rc = plat::readRasPhonebook(plat::rasPhonebookPath(), book)) return rc;
    out.clear();
    for (const auto& e : book) out.push_back(e.name);
    return 0;
  }

 protected:
  DWORD prepareDial(const plat::RasDialParams& params, Outcome& outcome) override {
    std::vector<plat::RasPhonebookEntry> book;
    if (DWORD rc = plat::readRasPhonebook(plat::rasPhonebookPath(), book)) return rc;
    // Without an entry there is no provider to reach.
    const plat::RasPhonebookEntry* e = plat::findRasEntry(book, params.entryName);
    if (!e) return plat::RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    DWORD result;
    {
      std::lock_guard g(stateLock_);
      std::size_t& turn = turns_[e->name];
      result = e->script[std::min(turn, e->script.size() - 1)];
      ++turn;
    }
    if (!result && !e->user.empty() &&
        (params.userName != e->user || !passwordMatches(e->passwordHash, params.password))) {
      result = plat::RAS_ERROR_AUTHENTICATION_FAILURE;
    }
    outcome = result ? fails(result) : connects();
    return 0;
  }

  DWORD bringUp(const Connection& c, std::string& deviceName) override {
    std::vector<plat::RasPhonebookEntry> book;
    if (plat::readRasPhonebook(plat::rasPhonebookPath(), book) != 0) return plat::RAS_ERROR_CANNOT_LOAD_PHONEBOOK;
    const plat::RasPhonebookEntry* e = plat::findRasEntry(book, c.entryName);
    if (!e) return plat::RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    if (e->providerNamespace.empty() || ::access(e->providerNamespace.c_str(), R_OK) != 0) {
      return plat::RAS_ERROR_HARDWARE_FAILURE;
    }
    const std::uint64_t deadline = plat::tickCount64() + kBringUpMs;
    // Each step gets what is left of the bring-up's time, and none starts
    // once it was abandoned.
    auto step = [&](const std::vector<std::string>& argv) {
      if (bringUpAbandoned()) return Ran::Abandoned;
      const std::uint64_t now = plat::tickCount64();
      if (now >= deadline) return Ran::TimedOut;
      return runCommand(argv, static_cast<std::uint32_t>(std::min<std::uint64_t>(kCommandMs, deadline - now)),
                        abandonFd());
    };
    // Undone whatever became of the bring-up, within its own bound.
    auto undo = [](const std::string& near) {
      if (::if_nametoindex(near.c_str()) != 0) runCommand({"ip", "link", "del", near});
    };
    std::lock_guard g(linkLock_);
    for (int n = 0; n < kMaxLinks; ++n) {
      const std::string near = "ras" + std::to_string(n);
      const std::string far = near + "p";
      if (::if_nametoindex(near.c_str()) != 0) continue;
      const Ran made =
          step({"ip", "link", "add", near, "type", "veth", "peer", "name", far, "netns", e->providerNamespace});
      if (made == Ran::Failed) continue;  // a name taken on the far side, or no such namespace
      if (made != Ran::Ok) {
        undo(near);
        return plat::RAS_ERROR_HARDWARE_FAILURE;
      }
      const std::string inFar = "--net=" + e->providerNamespace;
      const bool ok =
          step({"nsenter", inFar, "ip", "addr", "add", e->remoteAddress, "peer", e->localAddress + "/32", "dev", far}) ==
              Ran::Ok &&
          step({"nsenter", inFar, "ip", "link", "set", far, "up"}) == Ran::Ok &&
          step({"ip", "addr", "add", e->localAddress, "peer", e->remoteAddress + "/32", "dev", near}) == Ran::Ok &&
          step({"ip", "link", "set", near, "alias", e->name}) == Ran::Ok &&
          step({"ip", "link", "set", near, "up"}) == Ran::Ok;
      const unsigned index = ::if_nametoindex(near.c_str());
      if (!ok || index == 0) {
        undo(near);
        return plat::RAS_ERROR_HARDWARE_FAILURE;
      }
      // A default route that is already there stays and wins; the link
      // works without ours.
      step({"ip", "route", "add", "default", "via", e->remoteAddress, "dev", near});
      if (bringUpAbandoned()) {
        undo(near);
        return plat::RAS_ERROR_HARDWARE_FAILURE;
      }
      setIndex(c.handle, index);
      deviceName = near;
      return 0;
    }
    return plat::RAS_ERROR_PORT_NOT_AVAILABLE;
  }

  DWORD tearDown(const Connection& c) override {
    const unsigned index = takeIndex(c.handle);
    // Only the link this connection made: its name may belong to a newer one.
    auto stands = [&] { return index != 0 && ::if_nametoindex(c.deviceName.c_str()) == index; };
    // A removal that did not end in its time is tried again: left alone, the
    // link and its default route would outlive the connection, and the next
    // dial would find them as a link made elsewhere.
    Ran last = Ran::Ok;
    for (int attempt = 0; attempt < kRemoveTries && stands(); ++attempt) {
      last = runCommand({"ip", "link", "del", c.deviceName});
    }
    if (!stands()) return 0;
    return last == Ran::TimedOut ? plat::RAS_ERROR_REQUEST_TIMEOUT : plat::RAS_ERROR_HARDWARE_FAILURE;
  }

  DWORD linkError(const Connection& c) override {
    unsigned index;
    {
      std::lock_guard g(stateLock_);
      auto it = indexes_.find(c.handle);
      index = it == indexes_.end() ? 0 : it->second;
    }
    if (index == 0 || ::if_nametoindex(c.deviceName.c_str()) != index) return plat::RAS_ERROR_REMOTE_DISCONNECTION;
    return 0;
  }

 private:
  void setIndex(HRASCONN h, unsigned index) {
    std::lock_guard g(stateLock_);
    indexes_[h] = index;
  }
  unsigned takeIndex(HRASCONN h) {
    std::lock_guard g(stateLock_);
    auto it = indexes_.find(h);
    if (it == indexes_.end()) return 0;
    const unsigned index = it->second;
    indexes_.erase(it);
    return index;
  }

  std::mutex adoptLock_;  // one look at the kernel's links at a time
  std::mutex linkLock_;   // one link made at a time
  std::mutex stateLock_;  // turns_ and indexes_
  std::map<std::string, std::size_t> turns_;
  std::map<HRASCONN, unsigned> indexes_;
};

std::mutex g_lock;
// Made on first use, ended (its thread joined) when the module unloads.
std::unique_ptr<LinkRas> g_ras;

plat::RasBackend& backend() {
  if (plat::RasBackend* b = plat::installedRas()) return *b;
  std::lock_guard g(g_lock);
  if (!g_ras) g_ras = std::make_unique<LinkRas>();
  return *g_ras;
}

// Only the default phonebook exists.
bool defaultPhonebook(const char* phonebook) { return !phonebook || !*phonebook; }

}  // namespace

RAS_EXPORT DWORD RasDialA(const plat::RasDialExtensions* extensions, const char* phonebook,
                          const plat::RasDialParams& params, DWORD notifierType, plat::RASDIALFUNC1 notifier,
                          HRASCONN* connection) {
  if (!connection || !notifier || notifierType != plat::RAS_NOTIFIER_TYPE1) return plat::ERROR_INVALID_PARAMETER;
  *connection = 0;
  if (!defaultPhonebook(phonebook)) return plat::RAS_ERROR_CANNOT_OPEN_PHONEBOOK;
  return backend().dial(extensions, params, notifier, *connection);
}

RAS_EXPORT DWORD RasEnumConnectionsA(std::vector<plat::RasConnection>& out) { return backend().enumConnections(out); }

RAS_EXPORT DWORD RasGetConnectStatusA(HRASCONN connection, plat::RasConnStatus& out) {
  return backend().connectStatus(connection, out);
}

RAS_EXPORT DWORD RasGetErrorStringA(DWORD error, std::string& text) {
  text = plat::rasErrorText(error);
  return 0;
}

RAS_EXPORT DWORD RasHangUpA(HRASCONN connection) { return backend().hangUp(connection); }

RAS_EXPORT DWORD RasGetEntryPropertiesA(const char* phonebook, const char* entry, plat::RasEntry& out) {
  if (!entry) return plat::ERROR_INVALID_PARAMETER;
  if (!defaultPhonebook(phonebook)) return plat::RAS_ERROR_CANNOT_OPEN_PHONEBOOK;
  return backend().entryProperties(entry, out);
}

RAS_EXPORT DWORD RasEnumEntriesA(const char* phonebook, std::vector<std::string>& out) {
  if (!defaultPhonebook(phonebook)) return plat::RAS_ERROR_CANNOT_OPEN_PHONEBOOK;
  return backend().enumEntries(out);
}
