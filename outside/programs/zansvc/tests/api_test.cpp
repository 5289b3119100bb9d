// The client API between real processes: the zansvc program serves it,
// the test process and the command-line client use it.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "plat/module.h"
#include "zantest/eventually.h"
#include "zantest/foreign_peer.h"

#include "apitest.h"

using zantest::eventually;

namespace {

// Descriptors a process holds.
int descriptorsOf(pid_t pid) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

// CPU time a process used so far, in clock ticks.
long cpuTicksOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

using apitest::ApiTest;
using apitest::ClientWindow;
using coretest::kWaitMs;

// Connections to a window's socket that the test holds, made without
// waiting: each says nothing, or one frame the window takes and ignores (a
// WM_NULL posted to it), so that it counts as a peer that spoke.
class Connections {
 public:
  explicit Connections(const std::string& socketName) {
    addr_.sun_family = AF_UNIX;
    std::memcpy(addr_.sun_path + 1, socketName.data(), socketName.size());
    len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socketName.size());
  }
  ~Connections() { closeAll(); }
  // One more; false when the receiver's backlog is full.
  bool add(plat::HWND speakTo = 0) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr_), len_) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      return false;
    }
    if (speakTo != 0) {
      const auto frame = zantest::windowFrame(1, speakTo, plat::WM_NULL);
      [[maybe_unused]] auto n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    fds_.push_back(fd);
    return true;
  }
  // Adds n, trying again (with a new socket) while the backlog is full, up to
  // a real-time bound: a loaded machine's receiver takes a while.
  void addMany(int n, plat::HWND speakTo = 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < n && std::chrono::steady_clock::now() < until;) {
      if (add(speakTo)) {
        ++i;
      } else {
        plat::sleep(2);
      }
    }
  }
  std::size_t size() const { return fds_.size(); }
  void closeAll() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  sockaddr_un addr_{};
  socklen_t len_ = 0;
  std::vector<int> fds_;
};

// The answer to a question asked from a thread of its own (so on a
// connection of its own), or nullopt when it took longer than the bound.
std::optional<eRC> askOnNewConnection(std::uint32_t boundMs) {
  struct Asked {
    plat::Event done{plat::Event::ManualReset};
    eRC answer = eOK;
  };
  auto asked = std::make_shared<Asked>();
  auto thread = plat::Thread::start([asked]() -> std::uint32_t {
    std::uint32_t active = 0;
    asked->answer = eGetActiveInterface(&active);
    asked->done.set();
    return 0;
  });
  if (!thread || plat::waitForSingle(asked->done, boundMs) != plat::WAIT_OBJECT_0) {
    // Still waiting: it keeps what it uses, and ends with the process.
    if (thread) thread.release();
    return std::nullopt;
  }
  thread.reset();
  return asked->answer;
}

TEST_F(ApiTest, OpenSignalLogonLogoffAndShutdown) {
  startCore();
  ClientWindow client;
  std::uint32_t active = 0;
  EXPECT_EQ(eGetActiveInterface(&active), eOK);
  EXPECT_EQ(active, 0u);

  const std::uint32_t version = kZanApiVersion;
  ASSERT_EQ(eOpenApi(client.window(), &version), eOK);
  ASSERT_EQ(eGetConnectionInfo(), eOK);
  auto info = client.waitFor(eMsg_ConnectionInfo);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->state, 0);

  std::uint32_t handle = 0;
  ASSERT_EQ(eOpenInterface(u"ConnInt1", nullptr, &handle), eOK);
  auto opened = client.waitFor(eMsg_OpenInterface);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->result, eOK);
  // A second open finds it open, with the same handle.
  std::uint32_t again = 0;
  EXPECT_EQ(eOpenInterface(u"ConnInt1", nullptr, &again), eErrAlreadyConnected);
  EXPECT_EQ(again, handle);
  EXPECT_EQ(eGetActiveInterface(&active), eOK);
  EXPECT_NE(active, 0u);

  ASSERT_EQ(eGetNetworkCapabilities(handle), eOK);
  auto caps = client.waitFor(eMsg_NetworkCapabilities);
  ASSERT_TRUE(caps);
  EXPECT_TRUE(caps->signal);
  ASSERT_EQ(eGetSignalStrength(handle), eOK);
  auto signal = client.waitFor(eMsg_SignalStrength);
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->result, eOK);
  EXPECT_EQ(signal->value1, 42);  // the sample driver's strength
  EXPECT_EQ(eGetSignalStrength(handle + 1), eErrNoActiveInterface);

  auto logon = this->logon(client, u"alice", u"s3cret");
  ASSERT_TRUE(logon);
  EXPECT_EQ(logon->result, eOK);
  EXPECT_EQ(logon->name, u"Office");
  ASSERT_EQ(eGetConnectionInfo(), eOK);
  info = client.waitFor(eMsg_ConnectionInfo);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->state, zanapi::kStateLoggedOn);
  EXPECT_EQ(info->name, u"Office");

  ASSERT_EQ(eLogoff(), eOK);
  auto logoff = client.waitFor(eMsg_Logoff);
  ASSERT_TRUE(logoff);
  EXPECT_EQ(logoff->result, eOK);

  ASSERT_EQ(eShutdown(), eOK);
  auto shutdown = client.waitFor(eMsg_Shutdown);
  ASSERT_TRUE(shutdown);
  EXPECT_EQ(coreExit(), 0);
  EXPECT_NE(read(dir_ + "/core.out").find("event 264 eMsg_CloseInterface"), std::string::npos);
  EXPECT_EQ(eCloseApi(), eOK);
  // Until the core is started again, opening fails cleanly.
  EXPECT_EQ(eOpenApi(client.window(), &version), eErrCoreNotStarted);
  EXPECT_EQ(eGetActiveInterface(&active), eErrCoreNotStarted);
  startCore();
  EXPECT_EQ(eOpenApi(client.window(), &version), eOK);
}

// A client whose core stops hears it as a shutdown: with eErrCoreNotStarted
// when the core went without a word (killed, or closed by another
// process), and only the core's own answer when the client shut it down.
// Requests then say that no core runs.
TEST_F(ApiTest, AClientHearsWhenItsCoreStops) {
  struct Case {
    const char* what;
    std::function<void()> stop;
    std::int32_t result;
  };
  const Case cases[] = {
      {"killed", [&] { ASSERT_EQ(::kill(core_pid_, SIGKILL), 0); }, eErrCoreNotStarted},
      {"closed by another process", [&] { EXPECT_EQ(waitExit(spawn({"/exit"}, dir_ + "/exit.out")), 0); },
       eErrCoreNotStarted},
      {"shut down by the client", [&] { ASSERT_EQ(eShutdown(), eOK); }, eOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startCore();
    ClientWindow client;
    const std::uint32_t version = kZanApiVersion;
    ASSERT_EQ(eOpenApi(client.window(), &version), eOK);
    ASSERT_EQ(eGetConnectionInfo(), eOK);
    ASSERT_TRUE(client.waitFor(eMsg_ConnectionInfo));
    c.stop();
    const auto stopped = client.waitFor(eMsg_Shutdown);
    ASSERT_TRUE(stopped) << "the client did not hear that its core stopped";
    EXPECT_EQ(stopped->result, c.result);
    coreExit();
    // Once only.
    EXPECT_FALSE(client.waitFor(eMsg_Shutdown, 500));
    EXPECT_EQ(eGetConnectionInfo(), eErrCoreNotStarted);
    EXPECT_EQ(eCloseApi(), eOK);
  }
}

TEST_F(ApiTest, CallsOutsideARegistrationAreRefused) {
  startCore();
  ClientWindow client;
  const std::uint32_t wrong = 0x2C9;
  EXPECT_EQ(eOpenApi(client.window(), &wrong), eErrVersion);
  EXPECT_EQ(eOpenApi(client.window(), nullptr), eErrVersion);
  const std::uint32_t version = kZanApiVersion;
  EXPECT_EQ(eOpenApi(0, &version), eErrInvalidParameter);
  EXPECT_EQ(eGetConnectionInfo(), eErrNotInitialized);
  EXPECT_EQ(eCloseApi(), eErrNotInitialized);
  EXPECT_EQ(eFreeEventMemory(nullptr), eErrInvalidParameter);
  ApiEvent notOurs{};
  EXPECT_EQ(eFreeEventMemory(&notOurs), eErrInvalidParameter);
  ASSERT_EQ(eOpenApi(client.window(), &version), eOK);
  std::uint32_t handle = 0;
  EXPECT_EQ(eOpenInterface(nullptr, nullptr, &handle), eErrInvalidParameter);
  EXPECT_EQ(eOpenInterface(u"ConnInt1", nullptr, nullptr), eErrInvalidParameter);
  EXPECT_EQ(eGetSignalStrength(1), eErrNoActiveInterface);  // nothing open
  // A logon needs the network first.
  auto logon = this->logon(client, u"alice", u"s3cret");
  ASSERT_TRUE(logon);
  EXPECT_EQ(logon->result, eErrNoActiveInterface);
}

TEST_F(ApiTest, LogonAnswersTheAccountsResult) {
  startCore();
  ClientWindow client;
  openAndConnect(client);
  struct Case {
    const char16_t* account;
    const char16_t* password;
    std::int32_t result;
  };
  const Case cases[] = {
      {u"alice", u"wrong", eErrPassword},
      {u"alice", u"", eErrPassword},
      {u"nobody", u"s3cret", eErrAccountUnknown},
      {u"", u"s3cret", eErrInvalidParameter},
      {u"bob", u"s3cret", eErrForcePasswordChange},
      {u"pat", u"s3cret", eErrForceRadiusAuthentication},
      {u"alice", u"s3cret", eOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::utf16ToUtf8(c.account));
    auto got = logon(client, c.account, c.password);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->result, c.result);
  }
  // Nothing secret reached the core's output.
  EXPECT_EQ(read(dir_ + "/core.out").find("s3cret"), std::string::npos);
}

TEST_F(ApiTest, PasswordChangeIsCheckedAndStoredAsAHash) {
  startCore();
  ClientWindow client;
  openAndConnect(client);
  // Not asked for: refused.
  ASSERT_EQ(eChangePassword(u"s3cret", u"n3w"), eOK);
  auto refused = client.waitFor(eMsg_ChangePassword);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result, eErrBadState);

  auto got = logon(client, u"bob", u"s3cret");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->result, eErrForcePasswordChange);
  struct Case {
    const char16_t* current;
    const char16_t* next;
    std::int32_t result;
  };
  const Case cases[] = {
      {u"wrong", u"n3w", eErrPassword},
      {u"s3cret", u"s3cret", eErrInvalidNewPassword},
      {u"s3cret", u"", eErrInvalidNewPassword},
      {u"s3cret", u"n3w-pass", eOK},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(eChangePassword(c.current, c.next), eOK);
    auto answer = client.waitFor(eMsg_ChangePassword);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, c.result);
    if (c.result == eOK) {
      EXPECT_EQ(answer->name, u"Office");
    }
  }
  // The file holds the new password as a salted hash, owner-only, and no
  // longer asks for a change.
  const std::string file = zansvc::Accounts::path();
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read(file).find("n3w-pass"), std::string::npos);
  zansvc::Accounts accounts;
  std::string error;
  ASSERT_TRUE(accounts.load(&error)) << error;
  const auto bob = accounts.find("bob");
  ASSERT_TRUE(bob);
  EXPECT_FALSE(bob->mustChange);
  EXPECT_TRUE(accounts.checkPassword(*bob, "n3w-pass"));
  EXPECT_FALSE(accounts.checkPassword(*bob, "s3cret"));
  got = logon(client, u"bob", u"n3w-pass");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->result, eOK);
}

TEST_F(ApiTest, APromptedAccountAnswersWithItsPassword) {
  startCore();
  ClientWindow client;
  openAndConnect(client);
  auto got = logon(client, u"pat", u"s3cret");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->result, eErrForceRadiusAuthentication);
  // The logon's answer names the connection; the prompt comes with the
  // authentication's answers.
  EXPECT_EQ(got->name, u"Office");
  ASSERT_EQ(eAuthenticate(u"pat", u"wrong"), eOK);
  auto answer = client.waitFor(eMsg_RadiusAuthentication);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, eErrPassword);
  EXPECT_EQ(answer->text, "Password:");
  ASSERT_EQ(eAuthenticate(u"pat", u"s3cret"), eOK);
  answer = client.waitFor(eMsg_RadiusAuthentication);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, eOK);
  EXPECT_EQ(answer->name, u"Office");
}

// The file is refused when other users could read or write it: no account
// is taken from it.
TEST_F(ApiTest, AnAccountsFileOpenToOthersIsRefused) {
  ASSERT_EQ(chmod(zansvc::Accounts::path().c_str(), 0644), 0);
  zansvc::Accounts accounts;
  std::string error;
  EXPECT_FALSE(accounts.load(&error));
  EXPECT_NE(error.find("others may read or write it"), std::string::npos) << error;
  startCore();
  ClientWindow client;
  openAndConnect(client);
  auto got = logon(client, u"alice", u"s3cret");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->result, eErrInvalidConfiguration);
}

// A file refused after a good one serves no logon from what was read
// before; once put right it serves again. The core says why.
TEST_F(ApiTest, ARefusedAccountsFileServesNoLogonUntilPutRight) {
  const std::string file = zansvc::Accounts::path();
  const std::string good = read(file);
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"open to others", [&] { chmod(file.c_str(), 0640); }, "others may read or write it"},
      {"a line that does not parse", [&] { std::ofstream(file, std::ios::app) << "account=broken\n"; },
       "malformed account"},
      {"an unknown line", [&] { std::ofstream(file, std::ios::app) << "whatever\n"; }, "unknown line"},
  };
  startCore();
  ClientWindow client;
  openAndConnect(client);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = logon(client, u"alice", u"s3cret");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->result, eOK);
    c.spoil();
    got = logon(client, u"alice", u"s3cret");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->result, eErrInvalidConfiguration);
    EXPECT_TRUE(waitForOutput(dir_ + "/core.out", c.reason)) << read(dir_ + "/core.out");
    std::ofstream(file, std::ios::trunc) << good;
    chmod(file.c_str(), 0600);
  }
  auto got = logon(client, u"alice", u"s3cret");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->result, eOK);
}

// An accounts file that cannot be read whole is refused with its reason and
// never written over: adding an account leaves it as it was. One of the
// largest size taken is read in full, and the account is added to it.
TEST_F(ApiTest, AnAccountsFileNotReadWholeIsNeverWrittenOver) {
  const std::string file = zansvc::Accounts::path();
  const std::string good = read(file);
  // Comment lines up to an exact size, the accounts first.
  auto padded = [&](std::size_t size) {
    std::string text = good;
    while (size - text.size() > 81) text += "#" + std::string(78, 'x') + "\n";
    text += "#" + std::string(size - text.size() - 2, 'x') + "\n";
    return text;
  };
  constexpr std::size_t kLargest = 1u << 20;
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;  // null: read in full
  };
  const Case cases[] = {
      {"the largest size taken", [&] { std::ofstream(file, std::ios::trunc) << padded(kLargest); }, nullptr},
      {"one byte more", [&] { std::ofstream(file, std::ios::trunc) << padded(kLargest + 1); }, "larger than"},
      {"far larger", [&] { std::ofstream(file, std::ios::trunc) << padded(3 * kLargest); }, "larger than"},
      {"a pipe in its place",
       [&] {
         std::filesystem::remove(file);
         ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
       },
       "is not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file);
    c.make();
    chmod(file.c_str(), 0600);
    struct stat before {};
    ASSERT_EQ(lstat(file.c_str(), &before), 0);
    const std::string content = S_ISREG(before.st_mode) ? read(file) : std::string();
    zansvc::Accounts accounts;
    std::string error;
    EXPECT_EQ(accounts.load(&error), c.reason == nullptr) << error;
    if (c.reason != nullptr) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // The program adds an account, its password on standard input.
    std::ofstream(dir_ + "/password") << "c4rol\n";
    const int status =
        waitExit(spawn({"/account", "carol", "Field"}, dir_ + "/account.out", dir_ + "/password", dir_ + "/account.err"));
    struct stat after {};
    ASSERT_EQ(lstat(file.c_str(), &after), 0);
    if (c.reason != nullptr) {
      EXPECT_EQ(status, 2);
      EXPECT_NE(read(dir_ + "/account.err").find(c.reason), std::string::npos) << read(dir_ + "/account.err");
      EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
      EXPECT_EQ(after.st_ino, before.st_ino);
      if (S_ISREG(after.st_mode)) {
        EXPECT_TRUE(read(file) == content) << "the file was changed";
      }
    } else {
      EXPECT_EQ(status, 0) << read(dir_ + "/account.err");
      ASSERT_TRUE(accounts.load(&error)) << error;
      for (const char* id : {"alice", "bob", "pat", "carol"}) EXPECT_TRUE(accounts.find(id)) << id;
    }
  }
  // The core refuses a logon from such a file and says why.
  std::filesystem::remove(file);
  std::ofstream(file) << padded(kLargest + 1);
  chmod(file.c_str(), 0600);
  startCore();
  ClientWindow client;
  openAndConnect(client);
  auto got = logon(client, u"alice", u"s3cret");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->result, eErrInvalidConfiguration);
  EXPECT_TRUE(waitForOutput(dir_ + "/core.out", "larger than")) << read(dir_ + "/core.out");
}

// A password change is made to the file as it is now: what another process
// added or changed since the logon read it stays.
TEST_F(ApiTest, APasswordChangeKeepsWhatOthersWroteMeanwhile) {
  startCore();
  ClientWindow client;
  openAndConnect(client);
  auto got = logon(client, u"bob", u"s3cret");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->result, eErrForcePasswordChange);
  {
    zansvc::Accounts other;
    std::string error;
    ASSERT_TRUE(other.putAndSave("carol", "Field", "c4rol", false, zansvc::Account::Challenge::None, &error)) << error;
    ASSERT_TRUE(other.putAndSave("alice", "Sales", "alice-new", false, zansvc::Account::Challenge::None, &error))
        << error;
  }
  ASSERT_EQ(eChangePassword(u"s3cret", u"n3w-pass"), eOK);
  auto answer = client.waitFor(eMsg_ChangePassword);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, eOK);
  zansvc::Accounts accounts;
  std::string error;
  ASSERT_TRUE(accounts.load(&error)) << error;
  struct Case {
    const char* id;
    const char* password;
  } cases[] = {{"bob", "n3w-pass"}, {"carol", "c4rol"}, {"alice", "alice-new"}, {"pat", "s3cret"}};
  for (const auto& c : cases) {
    const auto a = accounts.find(c.id);
    ASSERT_TRUE(a) << c.id;
    EXPECT_TRUE(accounts.checkPassword(*a, c.password)) << c.id;
  }
}

// A logon that fails leaves the session that is logged on as it was, its
// name included; the answer names the connection it was asked for.
TEST_F(ApiTest, AFailedLogonLeavesTheSessionsConnectionName) {
  startCore();
  ClientWindow client;
  openAndConnect(client);
  auto got = logon(client, u"alice", u"s3cret");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->result, eOK);
  ASSERT_EQ(eLogon(u"Elsewhere", u"alice", u"wrong", u"Sales"), eOK);
  got = client.waitFor(eMsg_Logon);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->result, eErrPassword);
  EXPECT_EQ(got->name, u"Elsewhere");
  ASSERT_EQ(eGetConnectionInfo(), eOK);
  auto info = client.waitFor(eMsg_ConnectionInfo);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->state, zanapi::kStateLoggedOn);
  EXPECT_EQ(info->name, u"Office");
}

// A connection name the call takes comes back whole, in the logon's answer
// and in the connection's state, up to the longest text a request carries;
// a longer one is refused at the call, and nothing is answered for it.
TEST_F(ApiTest, ConnectionNamesAreTakenWholeOrRefusedAtTheCall) {
  startCore();
  ClientWindow client;
  openAndConnect(client);
  for (const std::size_t length : {std::size_t{254}, std::size_t{255}, zanapi::wire::kMaxTextChars}) {
    SCOPED_TRACE(length);
    const std::u16string name(length, u'n');
    ASSERT_EQ(eLogon(name.c_str(), u"alice", u"s3cret", u"Sales"), eOK);
    auto got = client.waitFor(eMsg_Logon);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->result, eOK);
    EXPECT_EQ(got->name, name);
    ASSERT_EQ(eGetConnectionInfo(), eOK);
    auto info = client.waitFor(eMsg_ConnectionInfo);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, zanapi::kStateLoggedOn);
    EXPECT_EQ(info->name, name);
  }
  const std::u16string tooLong(zanapi::wire::kMaxTextChars + 1, u'n');
  EXPECT_EQ(eLogon(tooLong.c_str(), u"alice", u"s3cret", u"Sales"), eErrInvalidParameter);
  EXPECT_FALSE(client.waitFor(eMsg_Logon, 200));
}

// The WTLS port binds the library at run time by its module name and asks
// only whether an interface is active.
TEST_F(ApiTest, TheLibraryIsBoundByNameAndAnswersWhetherAnInterfaceIsActive) {
  std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zanapi.so", install_ + "/zanapi.so");
  plat::Module library("zanapi.dll");
  ASSERT_TRUE(library) << plat::lastModuleError();
  using ActiveFn = eRC (*)(std::uint32_t*);
  const auto active = library.symbol<ActiveFn>("eGetActiveInterface");
  ASSERT_NE(active, nullptr);
  for (const char* name : {"eOpenApi", "eCloseApi", "eGetConnectionInfo", "eOpenInterface", "eGetNetworkCapabilities",
                           "eGetSignalStrength", "eSendRedialMessage", "eLogon", "eLogoff", "eAuthenticate",
                           "eChangePassword", "eShutdown", "eFreeEventMemory"}) {
    EXPECT_NE(plat::getProcAddress(library.get(), name), nullptr) << name;
  }
  std::uint32_t value = 0;
  EXPECT_EQ(active(&value), eErrCoreNotStarted);
  EXPECT_EQ(value, 0u);
  startCore();
  EXPECT_EQ(active(&value), eOK);
  EXPECT_EQ(value, 0u);
  ClientWindow client;
  openAndConnect(client);
  EXPECT_EQ(active(&value), eOK);
  EXPECT_NE(value, 0u);
}

// Every session that closes the API cleanly leaves nothing open in the core:
// a core that kept a descriptor per session would turn clients away after
// a few hundred.
TEST_F(ApiTest, SessionsClosedCleanlyLeaveNoDescriptorInTheCore) {
  startCore();
  ClientWindow client;
  const std::uint32_t version = kZanApiVersion;
  auto session = [&] {
    ASSERT_EQ(eOpenApi(client.window(), &version), eOK);
    ASSERT_EQ(eLogon(u"Office", u"alice", u"s3cret", u"Sales"), eOK);
    auto got = client.waitFor(eMsg_Logon);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->result, eErrNoActiveInterface);
    ASSERT_EQ(eCloseApi(), eOK);
  };
  // The core delivers events on a few lanes, each keeping what it needs to
  // wait for a reply once it has delivered one: sessions enough to have
  // used every lane come first.
  for (int i = 0; i < 16 && !HasFatalFailure(); ++i) session();
  const int before = descriptorsOf(core_pid_);
  for (int i = 0; i < 1000 && !HasFatalFailure(); ++i) session();
  // One more session prunes what the last one left.
  session();
  EXPECT_LE(descriptorsOf(core_pid_), before + 1);
}

// A failed open leaves no receiving window behind, nor its record.
TEST_F(ApiTest, AFailedOpenLeavesNoWindowRecord) {
  ClientWindow client;
  const std::uint32_t version = kZanApiVersion;
  EXPECT_EQ(eOpenApi(client.window(), &version), eErrCoreNotStarted);
  int records = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/run", ec))
    records += e.path().filename().string().starts_with("wnd.") ? 1 : 0;
  EXPECT_EQ(records, 0);
}

// A core with no descriptor left for a new client waits before it tries
// again instead of spinning, and serves the client once it can.
TEST_F(ApiTest, ACoreOutOfDescriptorsBacksOffAndServesOnceTheyAreFree) {
  startCore();
  const plat::HWND core = plat::findWindow(zanapi::wire::kCoreClass, zanapi::wire::kCoreTitle);
  ASSERT_NE(core, 0u);
  rlimit old{};
  ASSERT_EQ(prlimit(core_pid_, RLIMIT_NOFILE, nullptr, &old), 0);
  // The limit bounds descriptor numbers: above standard error, none is free.
  const rlimit low{3, old.rlim_max};
  ASSERT_EQ(prlimit(core_pid_, RLIMIT_NOFILE, &low, nullptr), 0);
  // A request on a connection of its own (each thread has its own), which
  // the core cannot accept while it has no descriptor left.
  auto ask = [core](std::uint32_t timeoutMs) {
    const char junk[] = "not a request";
    plat::COPYDATASTRUCT cds;
    cds.cbData = sizeof junk;
    cds.lpData = junk;
    std::optional<plat::LRESULT> answer;
    std::thread([&] {
      answer = plat::sendMessageTimeout(core, plat::WM_COPYDATA, 0, reinterpret_cast<plat::LPARAM>(&cds), timeoutMs);
    }).join();
    return answer;
  };
  EXPECT_FALSE(ask(200));
  const long cpuBefore = cpuTicksOf(core_pid_);
  plat::sleep(500);
  const long used = cpuTicksOf(core_pid_) - cpuBefore;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 10) << "ticks used while waiting: " << used;
  ASSERT_EQ(prlimit(core_pid_, RLIMIT_NOFILE, &old, nullptr), 0);
  const auto answer = ask(kWaitMs);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(zanapi::wire::answerRc(*answer), eErrInvalidParameter);
}

// A core with no descriptor left answers what it cannot do for want of one
// with eErrMemoryFailure and says so, instead of taking the client's window
// for a wrong one or its configuration for a missing one, and gives up no
// client for it: once descriptors are free again, the same registration is
// served.
TEST_F(ApiTest, ACoreOutOfDescriptorsSaysSoAndKeepsItsClients) {
  startCore();
  ClientWindow client;
  const std::uint32_t version = kZanApiVersion;
  ASSERT_EQ(eOpenApi(client.window(), &version), eOK);
  // The core's connection to this client is made by its first event.
  ASSERT_EQ(eGetConnectionInfo(), eOK);
  ASSERT_TRUE(client.waitFor(eMsg_ConnectionInfo));
  rlimit old{};
  ASSERT_EQ(prlimit(core_pid_, RLIMIT_NOFILE, nullptr, &old), 0);
  // The limit bounds descriptor numbers: above standard error, none is free.
  const rlimit none{3, old.rlim_max};
  auto starve = [&] { ASSERT_EQ(prlimit(core_pid_, RLIMIT_NOFILE, &none, nullptr), 0); };
  auto relieve = [&] { ASSERT_EQ(prlimit(core_pid_, RLIMIT_NOFILE, &old, nullptr), 0); };

  // The interface's driver and configuration cannot be read.
  starve();
  std::uint32_t handle = 0;
  ASSERT_EQ(eOpenInterface(u"ConnInt1", nullptr, &handle), eOK);
  auto opened = client.waitFor(eMsg_OpenInterface);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->result, eErrMemoryFailure);
  EXPECT_TRUE(waitForOutput(dir_ + "/core.out", "cannot open ConnInt1: the core has no descriptor left"))
      << read(dir_ + "/core.out");
  // The core looked for clients that went away, and kept this one.
  EXPECT_TRUE(waitForOutput(dir_ + "/core.out", "clients kept: the core has no descriptor left"))
      << read(dir_ + "/core.out");
  relieve();
  ASSERT_EQ(eOpenInterface(u"ConnInt1", nullptr, &handle), eOK);
  opened = client.waitFor(eMsg_OpenInterface);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->result, eOK);

  // The accounts file cannot be read.
  starve();
  auto got = logon(client, u"alice", u"s3cret");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->result, eErrMemoryFailure);
  EXPECT_TRUE(waitForOutput(dir_ + "/core.out", "accounts: the core has no descriptor left"))
      << read(dir_ + "/core.out");
  relieve();
  got = logon(client, u"alice", u"s3cret");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->result, eOK);

  // A registration whose window cannot be looked at.
  starve();
  EXPECT_EQ(eOpenApi(client.window(), &version), eErrMemoryFailure);
  relieve();
  EXPECT_EQ(eOpenApi(client.window(), &version), eOK);
  EXPECT_EQ(read(dir_ + "/core.out").find("no longer served"), std::string::npos) << read(dir_ + "/core.out");
}

// An answer the core owes a client is never dropped for want of a
// descriptor: it waits until one is free, and the client gets it then.
TEST_F(ApiTest, AnAnswerOwedWaitsForADescriptor) {
  startCore();
  ClientWindow client;
  const std::uint32_t version = kZanApiVersion;
  ASSERT_EQ(eOpenApi(client.window(), &version), eOK);
  rlimit old{};
  ASSERT_EQ(prlimit(core_pid_, RLIMIT_NOFILE, nullptr, &old), 0);
  // The limit bounds descriptor numbers: above standard error, none is free.
  const rlimit none{3, old.rlim_max};
  ASSERT_EQ(prlimit(core_pid_, RLIMIT_NOFILE, &none, nullptr), 0);
  // The core has not reached this client yet: its first event needs a
  // descriptor to find and reach the client's window.
  ASSERT_EQ(eGetConnectionInfo(), eOK);
  EXPECT_TRUE(waitForOutput(dir_ + "/core.out", "event 262 for client window")) << read(dir_ + "/core.out");
  EXPECT_NE(read(dir_ + "/core.out").find("waits for a descriptor"), std::string::npos) << read(dir_ + "/core.out");
  ASSERT_EQ(prlimit(core_pid_, RLIMIT_NOFILE, &old, nullptr), 0);
  const auto info = client.waitFor(eMsg_ConnectionInfo);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->result, eOK);
  EXPECT_EQ(read(dir_ + "/core.out").find("not sent"), std::string::npos) << read(dir_ + "/core.out");
  EXPECT_EQ(read(dir_ + "/core.out").find("no longer served"), std::string::npos) << read(dir_ + "/core.out");
}

// Connections that never say anything do not shut out new clients: the core
// closes them once they have been silent for a short while, and the next
// client is served within the time it waits for an answer.
TEST_F(ApiTest, SilentConnectionsDoNotShutOutNewClients) {
  startCore();
  const std::string socketName = zantest::windowListenerOf(core_pid_);
  ASSERT_FALSE(socketName.empty());
  const int before = descriptorsOf(core_pid_);
  Connections silent(socketName);
  silent.addMany(256 + 40);
  ASSERT_EQ(silent.size(), 256u + 40);
  const auto start = std::chrono::steady_clock::now();
  const auto answer = askOnNewConnection(kWaitMs);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, eOK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Every silent one is let go, also those that waited in the backlog.
  EXPECT_TRUE(eventually([&] { return descriptorsOf(core_pid_) <= before + 2; }, static_cast<int>(kWaitMs)))
      << descriptorsOf(core_pid_) - before << " more descriptors held";
}

// Another user cannot make the core write without bound: its connections
// are refused and counted, and reported in at most a line a second, the
// count of those held back included.
TEST_F(ApiTest, RefusalsAreCountedAndReportedAtABoundedRate) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root to switch to";
  startCore();
  const std::string socketName = zantest::windowListenerOf(core_pid_);
  ASSERT_FALSE(socketName.empty());
  constexpr std::uint64_t kRefused = 3000;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(zantest::connectAsNobody(socketName, static_cast<int>(kRefused)), 0);
  // The refusals each line stands for, and the lines.
  auto reported = [&](std::uint64_t& lines) {
    std::uint64_t refusals = 0;
    lines = 0;
    std::istringstream in(read(dir_ + "/core.err"));
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find("shared window: refused ");
      if (at == std::string::npos) continue;
      ++lines;
      const std::string rest = line.substr(at + 23);
      refusals += rest[0] >= '0' && rest[0] <= '9' ? std::stoull(rest) : 1;
    }
    return refusals;
  };
  std::uint64_t lines = 0;
  EXPECT_TRUE(eventually([&] { return reported(lines) == kRefused; }, static_cast<int>(kWaitMs)))
      << reported(lines) << " refusals reported:\n" << read(dir_ + "/core.err");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LE(lines, 2u + static_cast<std::uint64_t>(seconds.count())) << read(dir_ + "/core.err");
  EXPECT_NE(read(dir_ + "/core.err").find("(uid 65534,"), std::string::npos);
}

// A core whose every place is held by peers that speak turns the next
// client away in bounded time, and the client hears that the core is busy,
// not that it is not running.
TEST_F(ApiTest, AClientTurnedAwayHearsThatTheCoreIsBusy) {
  startCore();
  const plat::HWND core = plat::findWindow(zanapi::wire::kCoreClass, zanapi::wire::kCoreTitle);
  ASSERT_NE(core, 0u);
  const std::string socketName = zantest::windowListenerOf(core_pid_);
  ASSERT_FALSE(socketName.empty());
  Connections speaking(socketName);
  speaking.addMany(256, core);
  ASSERT_EQ(speaking.size(), 256u);
  // Then the backlog, until it takes no more.
  int waiting = 0;
  for (; waiting < 1000 && speaking.add(core); ++waiting) {
  }
  ASSERT_LT(waiting, 1000);
  const auto answer = askOnNewConnection(kWaitMs);
  speaking.closeAll();
  ASSERT_TRUE(answer.has_value()) << "the client hung";
  EXPECT_EQ(*answer, eErrTimeout);
  // Served again once places are free.
  const auto again = askOnNewConnection(kWaitMs);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, eOK);
}

// However many connections reach the core's window at once, it holds a
// bounded number; the rest wait their turn and the core goes on serving.
TEST_F(ApiTest, TheCoreHoldsABoundedNumberOfConnections) {
  startCore();
  // The socket of the core's window, from the record its process keeps.
  std::string socketName;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/run")) {
    if (!e.path().filename().string().starts_with("wnd.")) continue;
    std::string record = read(e.path());
    struct Head {
      std::uint32_t magic, pid, classLen, titleLen;
      char socket[64];
    } head{};
    if (record.size() < sizeof head) continue;
    std::memcpy(&head, record.data(), sizeof head);
    if (head.pid == static_cast<std::uint32_t>(core_pid_) &&
        record.compare(sizeof head, head.classLen, zanapi::wire::kCoreClass) == 0) {
      socketName.assign(head.socket, strnlen(head.socket, sizeof head.socket));
    }
  }
  ASSERT_FALSE(socketName.empty());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, socketName.data(), socketName.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socketName.size());
  const int before = descriptorsOf(core_pid_);
  constexpr int kConnections = 300;
  std::vector<int> fds;
  // The backlog refuses connects while the core has not taken the earlier
  // ones; a loaded machine takes a while, so a refused connect is tried
  // again with a new socket, up to a real-time bound.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < kConnections && std::chrono::steady_clock::now() < until; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 || errno == EINPROGRESS) {
      fds.push_back(fd);
      continue;
    }
    ::close(fd);
    --i;
    plat::sleep(2);
  }
  // Let the core take what it will: held settles at the listener's bound,
  // seen as a count past the lower bound that stays put for a quarter of a
  // second.
  int held = 0;
  int still = 0;
  for (int i = 0; i < 500 && (still < 12 || held <= 100); ++i) {
    plat::sleep(20);
    const int now = descriptorsOf(core_pid_) - before;
    still = now == held ? still + 1 : 0;
    held = now;
  }
  // 256 for the listener, a few for whatever else the core has open now.
  EXPECT_GT(held, 100);
  EXPECT_LE(held, 256 + 4);
  // Served meanwhile, through the connection this thread had already.
  std::uint32_t active = 7;
  EXPECT_EQ(eGetActiveInterface(&active), eOK);
  for (int fd : fds) ::close(fd);
}

TEST_F(ApiTest, ARecordForADestroyedWindowIsReleased) {
  startCore();
  // The window belongs to this thread, which does not pump: the record
  // stays queued until the window is gone.
  const plat::HWND window = plat::createWindow([](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) {
    return plat::LRESULT{0};
  });
  const std::uint32_t version = kZanApiVersion;
  ASSERT_EQ(eOpenApi(window, &version), eOK);
  ASSERT_EQ(eGetConnectionInfo(), eOK);
  for (std::uint32_t i = 0; i < kWaitMs / 10 && zanapi::outstandingRecords() == 0; ++i) plat::sleep(10);
  ASSERT_EQ(zanapi::outstandingRecords(), 1u);
  ASSERT_TRUE(plat::destroyWindow(window));
  EXPECT_EQ(eCloseApi(), eOK);
  EXPECT_EQ(zanapi::outstandingRecords(), 0u);
}

TEST_F(ApiTest, ASignalStrengthAskedWhileTheDriverStartsIsNotForTheDriverYet) {
  // The driver reports nothing that opens the interface: it still starts.
  writeIni(
      "[Product]\r\nVersion=1\r\n[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\n"
      "SampleScript=279\r\n");
  startCore();
  ClientWindow client;
  const std::uint32_t version = kZanApiVersion;
  ASSERT_EQ(eOpenApi(client.window(), &version), eOK);
  std::uint32_t handle = 0;
  ASSERT_EQ(eOpenInterface(u"ConnInt1", nullptr, &handle), eOK);
  ASSERT_TRUE(client.waitFor(eMsg_NetworkInRange));
  ASSERT_EQ(eGetSignalStrength(handle), eOK);
  auto signal = client.waitFor(eMsg_SignalStrength);
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->result, eErrNotInitialized);
}

}  // namespace
