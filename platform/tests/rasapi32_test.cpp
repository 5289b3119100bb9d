// The dial-up module bound by name: missing, over a test's back-end, and
// over its own real link in throw-away network namespaces; and the
// phonebook's text.
#include <dirent.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/module.h"
#include "plat/rasfake.h"
#include "plat/rasphonebook.h"
#include "plat/winconst.h"
#include "zantest/eventually.h"
#include "zantest/netns.h"
#include "zantest/temp_dir.h"
#include "zantest/text.h"

using zantest::eventually;

namespace {

using plat::DWORD;
using plat::HRASCONN;
using zantest::childrenNamed;
using zantest::contains;
using zantest::inNetns;
using zantest::runIp;

// The module's functions, bound as the system binds them.
struct RasApi {
  // Set by load; the seven function pointers below are taken from it, and the tests treat a RasApi
  // going out of scope as unloading the module, as the blocks marked "unloads the module" show.
  plat::Module module;
  plat::RasDialAFn dial = nullptr;
  plat::RasEnumConnectionsAFn enumConnections = nullptr;
  plat::RasGetConnectStatusAFn status = nullptr;
  plat::RasGetErrorStringAFn errorString = nullptr;
  plat::RasHangUpAFn hangUp = nullptr;
  plat::RasGetEntryPropertiesAFn entryProperties = nullptr;
  plat::RasEnumEntriesAFn enumEntries = nullptr;

  // Opens the library by its fixed name, then binds each entry point by its exported name. Returns
  // false if the library will not open or any one symbol is missing, so ASSERT_TRUE(api.load())
  // stops a test before it could call through a null pointer.
  bool load() {
    module = plat::Module(plat::kRasModuleName);
    if (!module) return false;
    dial = module.symbol<plat::RasDialAFn>("RasDialA");
    enumConnections = module.symbol<plat::RasEnumConnectionsAFn>("RasEnumConnectionsA");
    status = module.symbol<plat::RasGetConnectStatusAFn>("RasGetConnectStatusA");
    errorString = module.symbol<plat::RasGetErrorStringAFn>("RasGetErrorStringA");
    hangUp = module.symbol<plat::RasHangUpAFn>("RasHangUpA");
    entryProperties = module.symbol<plat::RasGetEntryPropertiesAFn>("RasGetEntryPropertiesA");
    enumEntries = module.symbol<plat::RasEnumEntriesAFn>("RasEnumEntriesA");
    return dial && enumConnections && status && errorString && hangUp && entryProperties && enumEntries;
  }
};

// Every state the dial notifier reports, with its error code, in arrival order. m guards states
// because notifier may append from another thread while the test reads, so all readers copy or
// inspect under the lock.
struct DialSeen {
  std::mutex m;
  std::vector<std::pair<plat::RASCONNSTATE, DWORD>> states;
  // Returns a snapshot by value, taken under the lock, so a test can examine the states while more
  // are being appended.
  auto copy() {
    std::lock_guard g(m);
    return states;
  }
  void clear() {
    std::lock_guard g(m);
    states.clear();
  }
  // A dial is over once the last state is RASCS_Connected or carries a nonzero error. For example,
  // [(s, 0), (RASCS_Connected, 0)] and [(s, 678)] are both ended, while an empty list is not.
  bool ended() {
    std::lock_guard g(m);
    return !states.empty() && (states.back().first == plat::RASCS_Connected || states.back().second != 0);
  }
};
// notifier is passed as a plain function, so what it sees lands in this one global; each test
// clears it before any dial whose states it checks.
DialSeen g_seen;

// Matches the module's notifier signature but keeps only the state and the error; the handle and
// the other values are ignored. Appending keeps the order, so back() is always the latest report.
void notifier(HRASCONN, std::uint32_t, plat::RASCONNSTATE state, DWORD error, DWORD) {
  std::lock_guard g(g_seen.m);
  g_seen.states.emplace_back(state, error);
}

// Sends one byte over UDP to port 9 (discard). Only the sending matters: it makes the kernel
// resolve the far address on the link, and whether anything receives the byte is irrelevant.
void sendDatagram(const char* to) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // An ASSERT in a void helper returns from the helper only; the calling test carries on.
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(9);
  ::inet_pton(AF_INET, to, &a.sin_addr);
  EXPECT_EQ(::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 1);
  ::close(fd);
}

// Threads of this process named as the module's notifier thread; a
// sanitizer's runtime starts threads of its own whenever it likes.
std::size_t notifierThreads() {
  // Counts tasks whose name is exactly "rasnotify" rather than all threads, so threads started by
  // a sanitizer's runtime never change the result.
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      // A task that ends between readdir and this open yields an empty name and is simply not
      // counted.
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      n += name == "rasnotify";
    }
    ::closedir(d);
  }
  return n;
}

// Points the system module folder at an empty directory so that the library cannot be found.
TEST(RasModule, MissingLibraryIsReportedAsNotFound) {
  zantest::TempDir empty;
  plat::setSystemModuleFolder(empty.path());
  std::uint32_t error = 0;
  plat::Module m(plat::kRasModuleName, &error);
  // Restored before any expectation, so a failing check cannot leave later tests loading from the
  // empty folder.
  plat::setSystemModuleFolder("");
  EXPECT_FALSE(m);
  EXPECT_EQ(error, plat::ERROR_MOD_NOT_FOUND);
}

// While ScopedRas is alive, the bound functions go to the FakeRas, and argument checks run before
// the fake is asked to dial.
TEST(RasModule, GoesToTheInstalledBackEndAndChecksItsArguments) {
  plat::FakeRas fake;
  plat::ScopedRas use(fake);
  RasApi api;
  ASSERT_TRUE(api.load());
  plat::RasDialParams params{"Provider", "555", {}, {}, {}, {}};
  HRASCONN h = 7;
  // Each call breaks one precondition: a missing notifier, a notifier type other than 1, and no
  // place to return the handle.
  EXPECT_EQ(api.dial(nullptr, nullptr, params, 1, nullptr, &h), plat::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(api.dial(nullptr, nullptr, params, 2, &notifier, &h), plat::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(api.dial(nullptr, nullptr, params, 1, &notifier, nullptr), plat::ERROR_INVALID_PARAMETER);
  // Only the default phonebook is accepted; any other path is refused before dialing, h is reset
  // to 0, and so fake.dials() stays empty.
  EXPECT_EQ(api.dial(nullptr, "/tmp/other.pbk", params, 1, &notifier, &h), plat::RAS_ERROR_CANNOT_OPEN_PHONEBOOK);
  EXPECT_EQ(h, 0u) << "a refused dial leaves no handle";
  EXPECT_TRUE(fake.dials().empty());

  g_seen.clear();
  // An empty phonebook string is taken as the default, like nullptr.
  ASSERT_EQ(api.dial(nullptr, "", params, 1, &notifier, &h), 0u);
  // waitIdle lets the fake finish the dial, after which the notifier must already have seen a
  // final state.
  ASSERT_TRUE(fake.waitIdle());
  EXPECT_TRUE(g_seen.ended());
  std::vector<plat::RasConnection> conns;
  ASSERT_EQ(api.enumConnections(conns), 0u);
  ASSERT_EQ(conns.size(), 1u);
  plat::RasConnStatus st;
  ASSERT_EQ(api.status(h, st), 0u);
  EXPECT_EQ(st.state, plat::RASCS_Connected);
  std::string text;
  EXPECT_EQ(api.errorString(678, text), 0u);
  EXPECT_EQ(text, plat::rasErrorText(678));
  plat::RasEntry e;
  // A null entry name is refused outright.
  EXPECT_EQ(api.entryProperties(nullptr, nullptr, e), plat::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(api.hangUp(h), 0u);
  EXPECT_EQ(fake.hangUps(), std::vector<HRASCONN>{h});
}

TEST(RasModule, TheShippedPhonebookHasNoEntries) {
  // An empty path restores the default location under the install folder.
  plat::setRasPhonebookPath("");
  EXPECT_EQ(plat::rasPhonebookPath(), std::string(ZAN_INSTALL_DIR) + "/rasphone.pbk");
  RasApi api;
  ASSERT_TRUE(api.load());
  // Starts with "stale" to show that enumEntries replaces its output rather than appending to it.
  std::vector<std::string> names{"stale"};
  ASSERT_EQ(api.enumEntries(nullptr, names), 0u);
  EXPECT_TRUE(names.empty());
  plat::RasEntry e;
  EXPECT_EQ(api.entryProperties(nullptr, "Provider", e), plat::RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
}

TEST(RasPhonebook, ReadsEntriesAndRefusesBadValues) {
  std::vector<plat::RasPhonebookEntry> book;
  // Lines before any section ("stray=1") and ';' comments are skipped, and entry lookup ignores
  // case, so "PROVIDER" finds [Provider].
  ASSERT_EQ(plat::parseRasPhonebook("; comment\nstray=1\n[Provider]\nPhoneNumber = 555123\nUseCountryAndAreaCodes=1\n"
                                    "CountryCode=0\nAreaCode=30\nUser=alice\nPasswordHash=x\nDialScript=678 676 connect\n"
                                    "ProviderNamespace=prov\nLocalAddress=10.9.0.2\nRemoteAddress=10.9.0.1\n"
                                    "[Second]\nProviderNamespace=/proc/1/ns/net\n",
                                    book),
            0u);
  ASSERT_EQ(book.size(), 2u);
  const plat::RasPhonebookEntry* p = plat::findRasEntry(book, "PROVIDER");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->properties.localPhoneNumber, "555123");
  EXPECT_TRUE(p->properties.useCountryAndAreaCodes);
  EXPECT_EQ(p->properties.countryCode, 0u);
  EXPECT_EQ(p->properties.areaCode, "30");
  EXPECT_EQ(p->user, "alice");
  // The word "connect" in a dial script is stored as 0, so "678 676 connect" becomes {678, 676,
  // 0}.
  EXPECT_EQ(p->script, (std::vector<DWORD>{678, 676, 0}));
  // A bare namespace name is placed under /run/netns, while an absolute path is kept as written.
  EXPECT_EQ(p->providerNamespace, "/run/netns/prov");
  EXPECT_EQ(p->localAddress, "10.9.0.2");
  EXPECT_EQ(book[1].providerNamespace, "/proc/1/ns/net");
  EXPECT_EQ(book[1].script, std::vector<DWORD>{0}) << "without a script every dial connects";

  // Each text breaks one rule: the flag must be 0 or 1, numbers must be all digits, a script needs
  // numbers or "connect", a namespace may not contain ".." or an inner slash in a bare name, an
  // address needs four parts, and a section name must be non-empty, closed by a bracket and unique
  // ignoring case.
  const char* bad[] = {
      "[A]\nUseCountryAndAreaCodes=2\n", "[A]\nCountryCode=x1\n",     "[A]\nDialScript=ring\n",
      "[A]\nDialScript=\n",              "[A]\nProviderNamespace=../x\n", "[A]\nProviderNamespace=a/b\n",
      "[A]\nProviderNamespace=/x/../y\n", "[A]\nLocalAddress=10.0.0\n",  "[A]\n[a]\n",
      "[]\n",                            "[A\n",
  };
  for (const char* text : bad) {
    std::string why;
    book.clear();
    // Every refusal gives the same error and fills why. book is cleared first so that entries
    // parsed earlier can't affect the result.
    EXPECT_EQ(plat::parseRasPhonebook(text, book, &why), plat::RAS_ERROR_CORRUPT_PHONEBOOK) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
  EXPECT_EQ(plat::readRasPhonebook("/nonexistent/rasphone.pbk", book), plat::RAS_ERROR_CANNOT_OPEN_PHONEBOOK);
}

// The module on its own back-end, in a namespace of the test's own, with the
// provider in a second one.
class RasLinkTest : public ::testing::Test {
 protected:
  // PBKDF2-HMAC-SHA-256 of "secret" with salt 0x73616c74 ("salt"), 1000
  // rounds, as `openssl kdf` makes it.
  static std::string hashOfSecret() {
    // runChecked runs openssl. Every character that is not a hex digit, including separators and
    // the line end, is dropped, and the digits are lower-cased.
    const std::string hex =
        zantest::runChecked({"openssl", "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "pass:secret",
                             "-kdfopt", "hexsalt:73616c74", "-kdfopt", "iter:1000", "PBKDF2"});
    std::string clean;
    for (char c : hex) {
      if (std::isxdigit(static_cast<unsigned char>(c))) clean += static_cast<char>(std::tolower(c));
    }
    // The stored form carries the algorithm, the round count, the salt and the key, which lets the
    // module accept "secret" and refuse "wrong" in the tests below.
    return "pbkdf2-sha256$1000$73616c74$" + clean;
  }
  // Writes a phonebook with one entry, Provider, using the given namespace and dial script, then
  // points the module at it. The file is closed first so that it is complete when the module reads
  // it.
  void writeBook(const std::string& nsPath, const std::string& script) {
    std::ofstream f(dir_ / "rasphone.pbk");
    f << "[Provider]\nPhoneNumber=555123\nUser=alice\nPasswordHash=" << hashOfSecret() << "\nDialScript=" << script
      << "\nProviderNamespace=" << nsPath << "\nLocalAddress=10.64.64.2\nRemoteAddress=10.64.64.1\n";
    f.close();
    plat::setRasPhonebookPath(dir_ / "rasphone.pbk");
  }
  // Dials and waits for the last state; the handle.
  HRASCONN dialAndWait(RasApi& api, const std::string& password, DWORD expectError) {
    // Clears earlier states so that ended() only reflects this dial.
    g_seen.clear();
    HRASCONN h = 0;
    const plat::RasDialParams params{"Provider", "", {}, "alice", password, {}};
    // Checks use EXPECT rather than ASSERT so that the handle is still returned, letting the
    // caller hang up even after a failed dial.
    EXPECT_EQ(api.dial(nullptr, nullptr, params, 1, &notifier, &h), 0u);
    EXPECT_TRUE(eventually([] { return g_seen.ended(); }));
    auto states = g_seen.copy();
    EXPECT_FALSE(states.empty());
    if (!states.empty()) {
      EXPECT_EQ(states.back().second, expectError);
      if (!expectError) {
        EXPECT_EQ(states.back().first, plat::RASCS_Connected);
      }
    }
    return h;
  }
  // A fresh folder per test, holding the phonebook and any FIFOs or stub programs.
  zantest::TempDir dir_;
};

TEST_F(RasLinkTest, ConnectMakesARealLinkAndHangUpRemovesIt) {
  // inNetns runs the body in a namespace of the test's own; Peer is the provider's second
  // namespace, which the book names by its path.
  inNetns([&] {
    zantest::Peer provider;
    ASSERT_TRUE(provider.ok());
    writeBook(provider.netPath(), "678 connect");
    RasApi api;
    ASSERT_TRUE(api.load());
    std::vector<std::string> names;
    ASSERT_EQ(api.enumEntries(nullptr, names), 0u);
    EXPECT_EQ(names, std::vector<std::string>{"Provider"});
    plat::RasEntry entry;
    ASSERT_EQ(api.entryProperties(nullptr, "Provider", entry), 0u);
    EXPECT_EQ(entry.localPhoneNumber, "555123");

    // With the script "678 connect", the first dial ends in RAS_ERROR_NO_ANSWER, a dial with the
    // wrong password fails authentication, and only the third dial connects.
    HRASCONN h = dialAndWait(api, "secret", plat::RAS_ERROR_NO_ANSWER);
    EXPECT_EQ(api.hangUp(h), 0u);
    h = dialAndWait(api, "wrong", plat::RAS_ERROR_AUTHENTICATION_FAILURE);
    EXPECT_EQ(api.hangUp(h), 0u);
    // The failed dials leave only the loopback link, with no ras* link behind.
    EXPECT_TRUE(contains(runIp("-br link"), "lo")) << "no link for a failed dial";
    EXPECT_FALSE(contains(runIp("-br link"), "ras"));

    h = dialAndWait(api, "secret", 0);
    plat::RasConnStatus st;
    ASSERT_EQ(api.status(h, st), 0u);
    EXPECT_EQ(st.state, plat::RASCS_Connected);
    // The connected link takes the first free name, ras0, with the entry's addresses, the entry
    // name as its alias and the default route through it; its far end, ras0p, sits in the
    // provider's namespace.
    EXPECT_EQ(st.deviceName, "ras0");
    const std::string addr = runIp("-j addr show dev ras0");
    EXPECT_TRUE(contains(addr, "\"local\":\"10.64.64.2\"")) << addr;
    EXPECT_TRUE(contains(addr, "\"address\":\"10.64.64.1\"")) << addr;
    EXPECT_TRUE(contains(runIp("-j link show dev ras0"), "\"ifalias\":\"Provider\""));
    EXPECT_TRUE(contains(runIp("-j route show default"), "\"dev\":\"ras0\""));
    EXPECT_TRUE(contains(provider.ip("-j addr show dev ras0p"), "\"local\":\"10.64.64.1\""));
    // The far end answers address resolution over the link.
    sendDatagram("10.64.64.1");
    // A neighbour entry with a link-layer address appears only if the far end answered, so this
    // shows the link actually carries traffic.
    EXPECT_TRUE(eventually([] { return contains(runIp("-j neigh show dev ras0"), "\"lladdr\""); }))
        << runIp("-j neigh show dev ras0");

    std::vector<plat::RasConnection> conns;
    ASSERT_EQ(api.enumConnections(conns), 0u);
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].handle, h);
    EXPECT_EQ(conns[0].entryName, "Provider");

    EXPECT_EQ(api.hangUp(h), 0u);
    // Hang-up removes both ends: ras0 here and ras0p in the provider's namespace.
    EXPECT_EQ(::if_nametoindex("ras0"), 0u) << "hang-up deletes the pair";
    EXPECT_FALSE(contains(provider.ip("-br link"), "ras0p"));
  });
}

TEST_F(RasLinkTest, FarSideDeletionIsALostLink) {
  inNetns([&] {
    zantest::Peer provider;
    ASSERT_TRUE(provider.ok());
    writeBook(provider.netPath(), "connect");
    RasApi api;
    ASSERT_TRUE(api.load());
    const HRASCONN h = dialAndWait(api, "secret", 0);
    // Removing the far end from the provider's side, not through the module, must show up as a
    // lost link in status.
    provider.ip("link del ras0p");
    plat::RasConnStatus st;
    ASSERT_EQ(api.status(h, st), 0u);
    EXPECT_EQ(st.error, plat::RAS_ERROR_REMOTE_DISCONNECTION);
    EXPECT_EQ(st.state, plat::RASCS_Disconnected);
    // A new dial may take the name again; the old handle's hang-up leaves it.
    const HRASCONN again = dialAndWait(api, "secret", 0);
    EXPECT_EQ(api.hangUp(h), 0u);
    EXPECT_NE(::if_nametoindex("ras0"), 0u);
    ASSERT_EQ(api.status(again, st), 0u);
    EXPECT_EQ(st.error, 0u);
    EXPECT_EQ(api.hangUp(again), 0u);
  });
}

TEST_F(RasLinkTest, AMissingProviderFailsTheDialWithoutALink) {
  inNetns([&] {
    writeBook(dir_ / "no-such-namespace", "connect");
    RasApi api;
    ASSERT_TRUE(api.load());
    // A namespace path that does not exist fails the dial asynchronously with
    // RAS_ERROR_HARDWARE_FAILURE, and no link is created.
    const HRASCONN h = dialAndWait(api, "secret", plat::RAS_ERROR_HARDWARE_FAILURE);
    EXPECT_EQ(api.hangUp(h), 0u);
    EXPECT_FALSE(contains(runIp("-br link"), "ras"));
    HRASCONN none = 0;
    // An entry missing from the book, by contrast, is refused at once by the dial call itself.
    EXPECT_EQ(api.dial(nullptr, nullptr, plat::RasDialParams{"Nobody", "1", {}, {}, {}, {}}, 1, &notifier, &none),
              plat::RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
  });
}

TEST_F(RasLinkTest, ALinkMadeElsewhereIsListedAndAdoptable) {
  inNetns([&] {
    zantest::Peer provider;
    ASSERT_TRUE(provider.ok());
    writeBook(provider.netPath(), "connect");
    // These links are created with ip directly, not by the module; only the alias tells the module
    // which entry each one belongs to.
    runIp("link add ras7 type veth peer name ras7p");
    runIp("link set ras7 alias Provider");
    runIp("link add ras8 type veth peer name ras8p");
    runIp("link set ras8 alias Unknown");
    RasApi api;
    ASSERT_TRUE(api.load());
    std::vector<plat::RasConnection> conns;
    ASSERT_EQ(api.enumConnections(conns), 0u);
    ASSERT_EQ(conns.size(), 1u) << "only links of the phonebook's entries";
    EXPECT_EQ(conns[0].entryName, "Provider");
    EXPECT_EQ(conns[0].deviceName, "ras7");
    std::vector<plat::RasConnection> again;
    ASSERT_EQ(api.enumConnections(again), 0u);
    ASSERT_EQ(again.size(), 1u);
    // Repeated listing must map the same device to the same handle, so a handle stays usable
    // across enumerations.
    EXPECT_EQ(again[0].handle, conns[0].handle) << "the same link keeps its handle";
    plat::RasConnStatus st;
    ASSERT_EQ(api.status(conns[0].handle, st), 0u);
    EXPECT_EQ(st.state, plat::RASCS_Connected);
  });
}

// A provider "namespace" that is a FIFO: the link's first command blocks
// opening it, as a command that never answers would.
TEST_F(RasLinkTest, ALinkStillBeingMadeStopsAtHangUpOrUnload) {
  // The body runs twice, once hanging up before unload and once only unloading; each run uses its
  // own FIFO name because dir_ is shared by both runs and mkfifo refuses an existing name.
  for (const bool hangUpFirst : {true, false}) {
    SCOPED_TRACE(hangUpFirst ? "hang-up, then unload" : "unload only");
    inNetns(
        [&] {
          const std::string fifo = dir_ / (hangUpFirst ? "provider-a" : "provider-b");
          ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
          writeBook(fifo, "connect");
          g_seen.clear();
          {
            RasApi api;
            ASSERT_TRUE(api.load());
            HRASCONN h = 0;
            const plat::RasDialParams params{"Provider", "", {}, "alice", "secret", {}};
            ASSERT_EQ(api.dial(nullptr, nullptr, params, 1, &notifier, &h), 0u);
            // Exactly one ip child, blocked on the FIFO, shows the dial has reached its first link
            // command.
            ASSERT_TRUE(eventually([] { return childrenNamed("ip") == 1; })) << "the link's first command waits";
            if (hangUpFirst) {
              EXPECT_EQ(api.hangUp(h), 0u);
              EXPECT_TRUE(eventually([] { return childrenNamed("ip") == 0; }, 5000))
                  << "hang-up ends the command under way";
            }
          }  // unloads the module; the namespace child's time-out catches a hang
          // After the scope ends, in both runs, no ip child may remain.
          EXPECT_EQ(childrenNamed("ip"), 0u);
          // States were cleared before the dial, and a dial stopped this way must report no final
          // state.
          EXPECT_FALSE(g_seen.ended()) << "nothing more is reported of a dial hung up or unloaded";
          EXPECT_FALSE(contains(runIp("-br link"), "ras"));
        },
        30000);
  }
}

TEST_F(RasLinkTest, ACommandThatNeverEndsFailsTheDialAfterItsBound) {
  inNetns(
      [&] {
        const std::string fifo = dir_ / "provider";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        writeBook(fifo, "connect");
        // Created before the module is loaded and the dial starts, so each command's 10 s bound is
        // waited out on this clock and ends only through advance.
        plat::ManualClock clock;
        RasApi api;
        ASSERT_TRUE(api.load());
        g_seen.clear();
        HRASCONN h = 0;
        const plat::RasDialParams params{"Provider", "", {}, "alice", "secret", {}};
        ASSERT_EQ(api.dial(nullptr, nullptr, params, 1, &notifier, &h), 0u);
        ASSERT_TRUE(eventually([] { return childrenNamed("ip") == 1; }));
        // One command's bound ends the bring-up; trying the other 63 link
        // names, each as long, would keep the dial for over ten minutes.
        for (int i = 0; i < 3 && !g_seen.ended(); ++i) {
          ASSERT_TRUE(clock.waitForClockWaiters(1));
          clock.advance(10000);
          eventually([] { return g_seen.ended(); }, 2000);
        }
        ASSERT_TRUE(g_seen.ended());
        // The failed dial leaves no ip child and no link.
        EXPECT_EQ(g_seen.copy().back().second, plat::RAS_ERROR_HARDWARE_FAILURE);
        EXPECT_EQ(childrenNamed("ip"), 0u);
        EXPECT_EQ(api.hangUp(h), 0u);
        EXPECT_FALSE(contains(runIp("-br link"), "ras"));
      },
      30000);
}

TEST_F(RasLinkTest, UnloadEndsTheNotifierThreadWithoutHanging) {
  inNetns(
      [&] {
        zantest::Peer provider;
        ASSERT_TRUE(provider.ok());
        writeBook(provider.netPath(), "678");
        // No notifier thread exists before the first load.
        ASSERT_EQ(notifierThreads(), 0u);
        {
          RasApi api;
          ASSERT_TRUE(api.load());
          // The notifier thread starts with the first dial, not with loading, and it must end once
          // the module unloads.
          EXPECT_EQ(notifierThreads(), 0u) << "loading starts no thread";
          dialAndWait(api, "secret", plat::RAS_ERROR_NO_ANSWER);
          EXPECT_EQ(notifierThreads(), 1u);
        }  // unloads the module
        EXPECT_TRUE(eventually([&] { return notifierThreads() == 0; }));
        RasApi api;
        ASSERT_TRUE(api.load()) << "loads again";
        dialAndWait(api, "secret", plat::RAS_ERROR_NO_ANSWER);
      },
      30000);
}

// The real `ip`, found on PATH before a test puts its stub ahead of it.
std::string realIp() {
  // Returns the first absolute PATH folder that holds an executable ip, skipping empty and
  // relative entries. For example, with "bin:/usr/sbin" it checks only /usr/sbin/ip. It is called
  // before the stub folder is put first, so the stub's exec reaches the real ip, not itself.
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    if (!dir.empty() && dir[0] == '/' && ::access((dir + "/ip").c_str(), X_OK) == 0) return dir + "/ip";
  }
  // An empty result means no ip was found; the test asserts against that.
  return {};
}

// A hang-up whose `ip link del` hangs (the stub forks a helper and waits
// on it, for its first `hangs` calls) is killed at its bound with what it
// forked, and the removal is tried again; a link still standing after the
// tries is the hang-up's error. On the manual clock.
TEST_F(RasLinkTest, AHungRemovalIsTriedAgainAndALinkLeftStandingIsTheHangUpsError) {
  // hangs: how many `ip link del` calls hang; result: what hang-up must return; linkStays: whether
  // ras0 survives.
  struct Case {
    int hangs;
    DWORD result;
    bool linkStays;
  } cases[] = {{1, 0, false}, {99, plat::RAS_ERROR_REQUEST_TIMEOUT, true}};
  const std::string ip = realIp();
  ASSERT_FALSE(ip.empty());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("hangs " + std::to_string(c.hangs));
    // A separate folder per case so its count and helpers files start empty.
    const std::filesystem::path bin = dir_ / ("bin" + std::to_string(++n));
    std::filesystem::create_directories(bin);
    const std::string count = (bin / "count").string();
    const std::string helpers = (bin / "helpers").string();
    {
      std::ofstream stub(bin / "ip");
      // For `link del`, the stub reads its call count; below hangs it starts a background sleep,
      // records its pid, counts the call and waits, which hangs. Otherwise it counts the call. It
      // then execs the real ip, so all other commands pass straight through.
      stub << "#!/bin/sh\n"
           << "if [ \"$1\" = link ] && [ \"$2\" = del ]; then\n"
           << "  n=$(cat " << count << " 2>/dev/null || echo 0)\n"
           << "  if [ \"$n\" -lt " << c.hangs << " ]; then\n"
           << "    sleep 600 & echo $! >> " << helpers << "\n"
           << "    echo $((n + 1)) > " << count << "\n"
           << "    wait\n"
           << "  fi\n"
           << "  echo $((n + 1)) > " << count << "\n"
           << "fi\n"
           << "exec " << ip << " \"$@\"\n";
    }
    // Gives the stub execute permission, without which it could not be run from PATH.
    std::filesystem::permissions(bin / "ip", std::filesystem::perms::owner_all);
    inNetns(
        [&] {
          zantest::Peer provider;
          ASSERT_TRUE(provider.ok());
          writeBook(provider.netPath(), "connect");
          RasApi api;
          ASSERT_TRUE(api.load());
          const HRASCONN h = dialAndWait(api, "secret", 0);
          ASSERT_NE(::if_nametoindex("ras0"), 0u);
          ASSERT_EQ(::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1), 0);
          plat::ManualClock clock;
          std::atomic<DWORD> result{0xFFFF};
          // Hang-up runs on its own thread because it blocks until the clock is advanced.
          std::thread hangUp([&] { result = api.hangUp(h); });
          // Each hung try waits out its 10 s bound on the clock.
          for (int i = 0; i < std::min(c.hangs, 2); ++i) {
            ASSERT_TRUE(eventually([&] { return zantest::readFile(count) == std::to_string(i + 1) + "\n"; }));
            ASSERT_TRUE(clock.waitForClockWaiters(1));
            clock.advance(10000);
          }
          hangUp.join();
          EXPECT_EQ(result.load(), c.result);
          // Two tries in both cases: after one hang, or after two.
          EXPECT_EQ(zantest::readFile(count), "2\n") << "tried twice";
          EXPECT_EQ(::if_nametoindex("ras0") != 0, c.linkStays);
          // Whatever the hung tries forked was ended with them.
          std::istringstream pids(zantest::readFile(helpers));
          // Each recorded helper must be gone or a zombie, so killing a hung try also ended the
          // sleep it started.
          int pid = 0, helpersSeen = 0;
          while (pids >> pid) {
            ++helpersSeen;
            EXPECT_TRUE(eventually([&] {
              const std::string stat = zantest::readFile("/proc/" + std::to_string(pid) + "/stat");
              const std::size_t paren = stat.rfind(')');
              return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
            })) << "helper " << pid << " outlived its command";
          }
          // One helper per hung try: 1 for the first case and 2 for the second.
          EXPECT_EQ(helpersSeen, std::min(c.hangs, 2));
          if (c.linkStays) {
            std::vector<plat::RasConnection> conns;
            ASSERT_EQ(api.enumConnections(conns), 0u);
            ASSERT_EQ(conns.size(), 1u) << "the link left standing is listed as one made elsewhere";
            // The listed link has a new handle, not the one that was hung up.
            EXPECT_NE(conns[0].handle, h);
          }
        },
        60000);
  }
}

}  // namespace
