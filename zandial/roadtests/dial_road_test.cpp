// The dialer on the whole road: the core stand-in as the zansvc program
// with its accounts file, serving the client API; the DataRadio driver it
// loads, on the simulated modem of this process; the dialer either as the
// zandial program (offscreen) or, where a person must answer its dialogs,
// as the same run inside this process, driven through the script driver.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "certlogondlg.h"
#include "connectdlg.h"
#include "dialerapp.h"
#include "dlgitem.h"
#include "drsim/simulator.h"
#include "openssl_runner.h"
#include "passworddlg.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zan/zanconfig.h"
#include "zanapi.h"
#include "zanapi/readers.h"
#include "zantest/eventually.h"
#include "zantest/road_install.h"
#include "zantest/spawn.h"
#include "zantest/temp_dir.h"
#include "zantest/ui_recorder.h"
#include "zantest/xdisplay.h"

using zantest::eventually;

extern "C" char** environ;

using zantest::TestScript;

namespace {

constexpr std::uint32_t kWaitMs = 30000;
// A window of a program started on the X display, which may be a
// sanitized build on a busy machine.
constexpr int kWindowMs = static_cast<int>(kWaitMs);
const std::string kPassword = "s3cret";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DialerRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = zantest::makeInstall(dir_.path(), "zanmobdr.so");
    ASSERT_FALSE(install_.empty());
    // The programs run from the install folder, with the libraries beside
    // them: the modem line's settings are read beside the platform library.
    for (const char* f : {"zanmsg.so", "zanpopup", "zansvc", "zandial", "libzanplat.so", "libzanplatqt.so",
                          "libzansfc.so", "libzanutils.so", "zanapi.so"})
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, install_ + "/" + f);
    std::filesystem::copy(std::string(ZAN_INSTALL_DIR) + "/pictures", install_ + "/pictures");
    ASSERT_NO_FATAL_FAILURE(freshModem());
    writeIni("");
    // The pop-up program this process starts writes what it shows here,
    // and registers its window in this test's runtime folder, where the
    // test finds and ends it.
    ::setenv("ZAN_POPUP_OUTPUT", popups().c_str(), 1);
    ::setenv("ZAN_RUNTIME_DIR", (dir_.path() + "/run").c_str(), 1);
    account({"alice", "Sales"});
    account({"bob", "Sales", "none", "must-change"});
    account({"pat", "Sales", "prompt"});
  }

  void TearDown() override {
    eCloseApi();
    for (pid_t pid : dialers_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    stopCore();
    // The pop-up program ends with its window.
    if (const plat::HWND popup = plat::findWindow("ZanPopupClass", ""); popup != 0)
      plat::postMessage(popup, plat::WM_CLOSE, 0, 0);
    ::unsetenv("ZAN_POPUP_OUTPUT");
    ::unsetenv("ZAN_RUNTIME_DIR");
    sim_.reset();
    zantest::resetProcess();
  }

  // A modem that has never seen a driver, on the line the core will use.
  void freshModem() {
    sim_.reset();
    std::string error;
    sim_ = drsim::Simulator::open(drsim::Options{}, &error);
    ASSERT_TRUE(sim_) << error;
    std::ofstream(install_ + "/telephony.ini") << "DataRadio Modem = " << sim_->slavePath() << "\n";
  }

  // ZANDOR.INI: the DataRadio interface, the connection Office on it, and
  // `more` (sections of the test's own).
  void writeIni(const std::string& more) {
    std::ofstream(install_ + "/ZANDOR.INI", std::ios::binary)
        << "[Product]\r\nVersion=1\r\n[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanmobdr.dll\r\n"
           "SerialPort=DataRadio Modem\r\nBaudRate=19200\r\nModemConnectTimeout=30000\r\nModemResponseTimeout=5000\r\n"
           "ModemCapabilities=324\r\nModemBufferSize=1024\r\nInitStates=1 2 3 4\r\nModemQueryTimeout=5000\r\n"
           "ModemCharacterTimeout=1000\r\nModemSendRetries=3\r\nLastBDLCAddress=AB\r\n"
           "[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt1\r\n"
        << more;
  }

  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string popups() const { return dir_.path() + "/popups.txt"; }

  pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::string& output,
              const std::string& input = "/dev/null") {
    return zantest::spawnWithFiles(
        program, args,
        zantest::environmentWith({"ZAN_REGISTRY_ROOT=" + dir_.path() + "/registry",
                                  "ZAN_RUNTIME_DIR=" + dir_.path() + "/run", "QT_QPA_PLATFORM=offscreen",
                                  "ZAN_POPUP_OUTPUT=" + popups(), "ZANTRACE_LEVEL=3"}),
        input, output);
  }

  // The exit status once the program ended; nullopt when it still runs
  // after the wait.
  static std::optional<int> waitExit(pid_t pid, std::uint32_t timeoutMs = kWaitMs) {
    std::optional<int> code;
    eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid, &status, WNOHANG) != pid) return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
          return true;
        },
        static_cast<int>(timeoutMs));
    return code;
  }

  void account(const std::vector<std::string>& args) {
    std::ofstream(path("password")) << kPassword << "\n";
    std::vector<std::string> a = {"/account"};
    a.insert(a.end(), args.begin(), args.end());
    const pid_t pid = spawn(install_ + "/zansvc", a, path("account.out"), path("password"));
    ASSERT_EQ(waitExit(pid), 0) << readFile(path("account.out"));
  }

  void startCore() {
    core_ = spawn(install_ + "/zansvc", {"/run"}, path("core.out"));
    ASSERT_GT(core_, 0);
    const bool serves = eventually(
        [] {
          std::uint32_t active = 0;
          return eGetActiveInterface(&active) == eOK;
        },
        static_cast<int>(kWaitMs));
    ASSERT_TRUE(serves) << "the core does not serve the API: " << readFile(path("core.out"));
  }
  void stopCore() {
    if (core_ <= 0) return;
    if (!waitExit(core_, 0)) {
      const pid_t stop = spawn(install_ + "/zansvc", {"/exit"}, path("exit.out"));
      waitExit(stop);
      if (!waitExit(core_)) {
        ::kill(core_, SIGKILL);
        ::waitpid(core_, nullptr, 0);
      }
    }
    core_ = -1;
  }
  // Whether the core ended (by a client's shutdown) within the wait.
  bool coreEnded() {
    const bool ended = core_ > 0 && waitExit(core_).has_value();
    if (ended) core_ = -1;
    return ended;
  }

  pid_t dialer(const std::vector<std::string>& args, const std::string& output) {
    const pid_t pid = spawn(install_ + "/zandial", args, output);
    if (pid > 0) dialers_.push_back(pid);
    return pid;
  }
  std::optional<int> dialerExit(pid_t pid, std::uint32_t timeoutMs = kWaitMs) {
    const auto code = waitExit(pid, timeoutMs);
    if (code) std::erase(dialers_, pid);
    return code;
  }

  // The connection state the core reports to a client of this process.
  std::optional<std::int32_t> connectionState();

  // The account carol, who logs on with her certificate: an authority the
  // core trusts issued it, and her key and certificate are in
  // files/carol.p12 under the password Right1.
  void certificateAccount(vtest::TempDir& files) {
    const auto openssl = [](const std::vector<std::string>& args) {
      const auto r = vtest::runOpenssl(args);
      EXPECT_EQ(r.status, 0);
      return r.status == 0;
    };
    ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", files.file("ca.key"), "-out",
                         files.file("ca.pem"), "-subj", "/CN=road authority", "-days", "2", "-sha1"}));
    ASSERT_TRUE(openssl({"req", "-newkey", "rsa:1024", "-nodes", "-keyout", files.file("carol.key"), "-out",
                         files.file("carol.csr"), "-subj", "/CN=carol"}));
    ASSERT_TRUE(
        openssl({"x509", "-req", "-in", files.file("carol.csr"), "-CA", files.file("ca.pem"), "-CAkey",
                 files.file("ca.key"), "-set_serial", "7", "-days", "2", "-sha1", "-out", files.file("carol.pem")}));
    ASSERT_TRUE(openssl({"pkcs12", "-export", "-legacy", "-in", files.file("carol.pem"), "-inkey",
                         files.file("carol.key"), "-out", files.file("carol.p12"), "-passout", "pass:Right1"}));
    std::filesystem::copy_file(files.file("ca.pem"), install_ + "/trusted.pem");
    account({"carol", "Field", "certificate"});
    std::ofstream(install_ + "/zansvc.accounts", std::ios::app) << "authority=trusted.pem\n";
  }

  zantest::TempDir dir_;
  std::string install_;
  std::unique_ptr<drsim::Simulator> sim_;
  pid_t core_ = -1;
  std::vector<pid_t> dialers_;
};

// A window of this process that takes one answer of the core.
std::optional<std::int32_t> DialerRoad::connectionState() {
  std::optional<std::int32_t> state;
  const plat::HWND window =
      plat::createWindow([&](plat::HWND, std::uint32_t msg, plat::WPARAM, plat::LPARAM l) -> plat::LRESULT {
        if (msg != WM_API_EVENT || l == 0) return 0;
        auto* e = reinterpret_cast<ApiEvent*>(l);
        if (e->code == eMsg_ConnectionInfo && e->dataLength >= 4) {
          std::int32_t s = 0;
          std::memcpy(&s, e->data, 4);
          state = s;
        }
        eFreeEventMemory(e);
        return 0;
      });
  const std::uint32_t version = kZanApiVersion;
  if (eOpenApi(window, &version) == eOK && eGetConnectionInfo() == eOK) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!state && std::chrono::steady_clock::now() < end) {
      plat::Msg m;
      if (plat::getMessage(m, 50) == plat::GetResult::Message) plat::dispatchMessage(m);
    }
  }
  eCloseApi();
  plat::destroyWindow(window);
  return state;
}

TEST_F(DialerRoad, TheProgramLogsOnWithTheCommandLinesValuesAndExitsConnected) {
  startCore();
  const pid_t pid = dialer({"/u:alice", "/p:" + kPassword, "/x", "Office"}, path("dialer.out"));
  EXPECT_EQ(dialerExit(pid), 0) << readFile(path("dialer.out")) << readFile(path("core.out"))
                                << readFile(install_ + "/zantrace.log");
  // The core holds the session the dialer opened.
  EXPECT_EQ(connectionState(), zanapi::kStateLoggedOn);
  EXPECT_EQ(readFile(path("dialer.out")).find(kPassword), std::string::npos);
  EXPECT_EQ(readFile(install_ + "/zantrace.log").find(kPassword), std::string::npos);
}

TEST_F(DialerRoad, ASecondDialerBringsTheFirstOnesLogonDialogBackAndLeavesWith20) {
  // No core runs: the first dialer waits in its logon dialog.
  const pid_t first = dialer({"Office"}, path("first.out"));
  const auto published = [&] { return plat::findWindow(zandial::kDialerWindowClass, "") != 0; };
  ASSERT_TRUE(eventually(published, kWindowMs)) << readFile(path("first.out"));
  const pid_t second = dialer({"Office"}, path("second.out"));
  EXPECT_EQ(dialerExit(second), zandial::kExitAnotherDialer) << readFile(path("second.out"));
  // The first one heard the request and runs on.
  const auto asked = [&] {
    return readFile(install_ + "/zantrace.log").find("brought to the front") != std::string::npos;
  };
  EXPECT_TRUE(eventually(asked, kWindowMs)) << readFile(install_ + "/zantrace.log");
  EXPECT_FALSE(dialerExit(first, 0));

  // Killed, it locks nobody out: the next one shows its own logon dialog.
  ::kill(first, SIGKILL);
  ASSERT_TRUE(dialerExit(first));
  const pid_t third = dialer({"Office"}, path("third.out"));
  std::optional<int> ended;
  const bool shown = eventually(
      [&] {
        ended = dialerExit(third, 0);
        return ended || plat::findWindow(zandial::kDialerWindowClass, "") != 0;
      },
      kWindowMs);
  ASSERT_FALSE(ended) << readFile(path("third.out"));
  EXPECT_TRUE(shown) << readFile(path("third.out"));
}

// On a real X display: the password typed with real keys into the logon
// dialog, the progress shown under the gateway's question, connected.
TEST_F(DialerRoad, APersonTypesThePasswordOnARealDisplayAndTheDialerConnects) {
  std::string why;
  auto display = zantest::XDisplay::start(&why, 800, 600);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  // The account is stored; the password must be given. The gateway asks
  // this account for a prompt's answer as well.
  writeIni("AccountId=pat\r\nAuthentication=1\r\n");
  startCore();
  const std::string shots = std::string(ZAN_TEST_BIN_DIR) + "/render";
  std::filesystem::create_directories(shots);
  plat::Process* program = display->run({install_ + "/zandial", "Office"},
                                        {"ZAN_REGISTRY_ROOT=" + dir_.path() + "/registry",
                                         "ZAN_RUNTIME_DIR=" + dir_.path() + "/run", "ZAN_POPUP_OUTPUT=" + popups()});
  ASSERT_NE(program, nullptr);
  const unsigned long logon = display->waitForWindow("Connect to Office");
  ASSERT_NE(logon, 0u) << "the logon dialog never showed";
  ASSERT_TRUE(display->activate(logon));
  // The account field has the focus; the password comes next.
  ASSERT_TRUE(display->key("Tab"));
  ASSERT_TRUE(display->type(kPassword));
  ASSERT_TRUE(display->settledShot(shots + "/dial_x_logon.png", kWindowMs));
  ASSERT_TRUE(display->key("Return"));
  // The connect dialog takes the logon dialog's place; the gateway asks
  // for the prompt's answer over it.
  const unsigned long asked = display->waitForWindow("Authentication");
  ASSERT_NE(asked, 0u) << "the gateway's question never showed";
  // Moved aside, as a person would, to see the progress under it.
  const std::string move = "DISPLAY=" + display->name() + " XAUTHORITY=/dev/null xdotool windowmove --sync " +
                           std::to_string(asked) + " 0 0";
  EXPECT_EQ(std::system(move.c_str()), 0);
  EXPECT_TRUE(eventually(
      [&] {
        const auto g = display->geometry(asked);
        return g && g->x == 0 && g->y == 0;
      },
      kWindowMs));
  ASSERT_TRUE(display->settledShot(shots + "/dial_x_connecting.png", kWindowMs));
  ASSERT_TRUE(display->activate(asked));
  ASSERT_TRUE(display->type("pat"));
  ASSERT_TRUE(display->key("Tab"));
  ASSERT_TRUE(display->type(kPassword));
  ASSERT_TRUE(display->key("Return"));
  const auto code = zantest::XDisplay::waitExit(*program, kWaitMs);
  ASSERT_TRUE(code.has_value()) << "the dialer did not end once connected";
  EXPECT_EQ(*code, 0u);
  ASSERT_TRUE(display->screenshot(shots + "/dial_x_connected.png"));
  EXPECT_EQ(connectionState(), zanapi::kStateLoggedOn);
}

// On a real X display: the questions of a certificate logon open over the
// middle of the progress, the file's password is typed, the real program
// signs the gateway's challenge and connects.
TEST_F(DialerRoad, APersonLogsOnWithACertificateOnARealDisplay) {
  std::string why;
  auto display = zantest::XDisplay::start(&why, 800, 600);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  vtest::TempDir files;
  ASSERT_NO_FATAL_FAILURE(certificateAccount(files));
  startCore();
  const std::string shots = std::string(ZAN_TEST_BIN_DIR) + "/render";
  std::filesystem::create_directories(shots);
  plat::Process* program = display->run({install_ + "/zandial", "/u:carol", "/p:" + kPassword, "Office"},
                                        {"ZAN_REGISTRY_ROOT=" + dir_.path() + "/registry",
                                         "ZAN_RUNTIME_DIR=" + dir_.path() + "/run", "ZAN_POPUP_OUTPUT=" + popups()});
  ASSERT_NE(program, nullptr);
  const unsigned long connect = display->waitForWindow("Connect to Office", kWindowMs);
  ASSERT_NE(connect, 0u) << "the connect dialog never showed";
  // Each question stands over the middle of the connect dialog.
  const auto centred = [&](unsigned long question) {
    const auto q = display->geometry(question);
    const auto c = display->geometry(connect);
    if (!q || !c) return ::testing::AssertionFailure() << "no geometry";
    const int dx = (q->x + q->width / 2) - (c->x + c->width / 2);
    const int dy = (q->y + q->height / 2) - (c->y + c->height / 2);
    if (std::abs(dx) <= 4 && std::abs(dy) <= 4) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "off the middle by " << dx << ", " << dy;
  };
  const unsigned long asked = display->waitForWindow("Authentication", kWindowMs);
  ASSERT_NE(asked, 0u) << "the gateway's question never showed";
  EXPECT_TRUE(centred(asked));
  ASSERT_TRUE(display->activate(asked));
  ASSERT_TRUE(display->type("carol"));
  ASSERT_TRUE(display->key("Tab"));
  ASSERT_TRUE(display->type(kPassword));
  ASSERT_TRUE(display->key("Return"));
  const unsigned long certificate = display->waitForWindow("Certificate logon", kWindowMs);
  ASSERT_NE(certificate, 0u) << "the certificate logon never showed";
  EXPECT_TRUE(centred(certificate));
  ASSERT_TRUE(display->activate(certificate));
  // The file's field has the focus; the password is two tabs on, past the
  // browse button.
  ASSERT_TRUE(display->type(files.file("carol.p12")));
  ASSERT_TRUE(display->key("Tab"));
  ASSERT_TRUE(display->key("Tab"));
  ASSERT_TRUE(display->type("Right1"));
  ASSERT_TRUE(display->settledShot(shots + "/dial_x_certificate.png", kWindowMs));
  ASSERT_TRUE(display->key("Return"));
  const auto code = zantest::XDisplay::waitExit(*program, kWaitMs);
  ASSERT_TRUE(code.has_value()) << "the dialer did not end: " << readFile(popups()) << readFile(path("core.out"));
  EXPECT_EQ(*code, 0u) << readFile(popups());
  EXPECT_EQ(connectionState(), zanapi::kStateLoggedOn);
  // The file is offered again next time.
  EXPECT_NE(readFile(install_ + "/ZANDOR.INI").find("CertificateIssuedTo=" + files.file("carol.p12")),
            std::string::npos);
}

// On a real X display with no core: the reason the attempt failed is shown
// in a window of the pop-up program, and still written where it was.
TEST_F(DialerRoad, WithoutACoreAPersonSeesWhyOnARealDisplay) {
  std::string why;
  auto display = zantest::XDisplay::start(&why, 800, 600);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  const std::string shots = std::string(ZAN_TEST_BIN_DIR) + "/render";
  std::filesystem::create_directories(shots);
  plat::Process* program = display->run({install_ + "/zandial", "/u:alice", "/p:" + kPassword, "Office"},
                                        {"ZAN_REGISTRY_ROOT=" + dir_.path() + "/registry",
                                         "ZAN_RUNTIME_DIR=" + dir_.path() + "/run", "ZAN_POPUP_OUTPUT=" + popups()});
  ASSERT_NE(program, nullptr);
  const unsigned long shown = display->waitForWindow("Error", kWindowMs);
  ASSERT_NE(shown, 0u) << "no message window: " << readFile(popups());
  ASSERT_TRUE(display->settledShot(shots + "/dial_x_popup.png", kWindowMs));
  const std::string text = zandial::CResString(zandial::IDS_API_FAILED).str();
  EXPECT_NE(readFile(popups()).find("message 3: " + text), std::string::npos) << readFile(popups());
  // OK takes the message away.
  ASSERT_TRUE(display->activate(shown));
  ASSERT_TRUE(display->key("Return"));
  EXPECT_TRUE(eventually([&] { return display->waitForWindow("Error", 0) == 0; }, kWindowMs));
  const unsigned long connect = display->waitForWindow("Connect to Office", kWindowMs);
  ASSERT_NE(connect, 0u);
  ASSERT_TRUE(display->activate(connect));
  ASSERT_TRUE(display->key("Escape"));
  const auto code = zantest::XDisplay::waitExit(*program, kWaitMs);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, static_cast<std::uint32_t>(zandial::kExitApiFailed));
}

// On a real X display with no help viewer: F1 on a field of the logon
// dialog shows that field's help over it.
TEST_F(DialerRoad, F1ShowsHelpOnARealDisplay) {
  std::string why;
  auto display = zantest::XDisplay::start(&why, 800, 600);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  std::ofstream(install_ + "/zan.hlp") << "1160=The name of your account, as your network gave it to you.\n";
  const std::string shots = std::string(ZAN_TEST_BIN_DIR) + "/render";
  std::filesystem::create_directories(shots);
  plat::Process* program = display->run({"/usr/bin/env", "-u", "ZAN_HELP_VIEWER", install_ + "/zandial", "Office"},
                                        {"ZAN_REGISTRY_ROOT=" + dir_.path() + "/registry",
                                         "ZAN_RUNTIME_DIR=" + dir_.path() + "/run", "ZAN_POPUP_OUTPUT=" + popups()});
  ASSERT_NE(program, nullptr);
  const unsigned long logon = display->waitForWindow("Connect to Office", kWindowMs);
  ASSERT_NE(logon, 0u) << "the logon dialog never showed";
  ASSERT_TRUE(display->activate(logon));
  // The account field has the focus.
  ASSERT_TRUE(display->key("F1"));
  const unsigned long help = display->waitForWindow("Help", kWindowMs);
  ASSERT_NE(help, 0u) << "F1 showed nothing";
  ASSERT_TRUE(display->settledShot(shots + "/dial_x_help.png", kWindowMs));
  // The person closes it and is back in the logon dialog.
  ASSERT_TRUE(display->activate(help));
  ASSERT_TRUE(display->key("Return"));
  EXPECT_TRUE(eventually([&] { return display->waitForWindow("Help", 0) == 0; }, kWindowMs));
  ASSERT_TRUE(display->activate(logon));
  ASSERT_TRUE(display->key("Escape"));
  ASSERT_TRUE(zantest::XDisplay::waitExit(*program, kWaitMs).has_value());
}

// The same run inside this process, for what needs a person's answers.
class DialerRoadInProcess : public DialerRoad {
 protected:
  // Runs the dialer on the command line while the script acts; its exit
  // code.
  int run(const std::string& line, TestScript& script) {
    zandial::CDialerApp app;
    app.SetInstanceHandle(nullptr);
    app.SetNoAutoExit(1);
    script.onFailure([](const std::string& what) { ADD_FAILURE() << what; });
    app.InitInstance(line);
    // A run that connects may end before its last wait was asked.
    return app.ExitInstance();
  }
  static std::string str(unsigned id) { return zandial::CResString(id).str(); }
};

// The dialog the script acts on now has the caption.
std::function<bool()> showing(TestScript& s, std::string caption) {
  return [&s, caption] {
    const plat::HWND d = s.activeDialog();
    return d != 0 && plat::getWindowText(d) == caption;
  };
}
// The connect dialog's status line reads the string.
std::function<bool()> status(TestScript& s, unsigned id) {
  return [&s, id] {
    const plat::HWND d = s.activeDialog();
    return d != 0 && plat::getDlgItemText(d, zandial::IDC_CONNECT_STATUS) == zandial::CResString(id).str();
  };
}

TEST_F(DialerRoadInProcess, EachAnswerToTheGatewayEndsTheRunWithItsCode) {
  const std::string connect = "Connect to Office";
  struct Case {
    const char* name;
    std::string line;
    std::function<void(TestScript&)> steps;
    int exitCode;
    bool loggedOn;
  };
  const Case cases[] = {
      {"wrong password, not asked again", "/u:alice /p:wrong Office",
       [&](TestScript& s) {
         s.waitUntil(showing(s, "Password"), kWaitMs);
         s.click(plat::IDCANCEL);
         s.waitUntil(status(s, zandial::IDS_NOT_CONNECTED), kWaitMs);
         s.click(plat::IDCANCEL);
       },
       zandial::kExitLogonRefused, false},
      {"wrong password, then the right one", "/u:alice /p:wrong Office",
       [&](TestScript& s) {
         s.waitUntil(showing(s, "Password"), kWaitMs);
         s.type(zandial::IDC_PASSWORD, kPassword);
         s.click(plat::IDOK);
         s.waitUntil(status(s, zandial::IDS_CONNECTED), kWaitMs);
       },
       zandial::kExitConnected, true},
      {"forced password change", "/u:bob /p:" + kPassword + " Office",
       [&](TestScript& s) {
         s.waitUntil(showing(s, "New password"), kWaitMs);
         s.type(zandial::IDC_NEWPW_NEW, "n3wer");
         s.type(zandial::IDC_NEWPW_CONFIRM, "n3wer");
         s.click(plat::IDOK);
         s.waitUntil(status(s, zandial::IDS_CONNECTED), kWaitMs);
       },
       zandial::kExitConnected, true},
      {"authentication prompt", "/u:pat /p:" + kPassword + " Office",
       [&](TestScript& s) {
         s.waitUntil(showing(s, "Authentication"), kWaitMs);
         s.type(zandial::IDC_AUTH_USER, "pat");
         s.type(zandial::IDC_AUTH_PASSWORD, kPassword);
         s.click(plat::IDOK);
         s.waitUntil(status(s, zandial::IDS_CONNECTED), kWaitMs);
       },
       zandial::kExitConnected, true},
      {"the core shuts down while the user is asked", "/u:pat /p:" + kPassword + " Office",
       [&](TestScript& s) {
         s.waitUntil(showing(s, "Authentication"), kWaitMs);
         s.then([](plat::HWND) { EXPECT_EQ(eShutdown(), eOK); });
         s.waitUntil(status(s, zandial::IDS_NOT_CONNECTED), kWaitMs);
         s.click(plat::IDCANCEL);
       },
       zandial::kExitShutdown, false},
      {"the user stops the attempt", "/u:alice /p:" + kPassword + " Office",
       [&](TestScript& s) {
         // The modem answers slowly: the user stops while it starts.
         sim_->setAnswerDelay(2000);
         s.waitUntil(showing(s, connect), kWaitMs);
         s.waitUntil([&] { return readFile(path("core.out")).find("RDNInit") != std::string::npos; }, kWaitMs);
         s.click(plat::IDCANCEL);
       },
       zandial::kExitStopped, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(freshModem());
    startCore();
    TestScript s;
    c.steps(s);
    EXPECT_EQ(run(c.line, s), c.exitCode) << readFile(path("core.out")) << readFile(install_ + "/zantrace.log");
    sim_->setAnswerDelay(0);
    if (c.loggedOn) {
      EXPECT_EQ(connectionState(), zanapi::kStateLoggedOn);
      stopCore();
    } else {
      // A failed or stopped attempt shuts the core down.
      EXPECT_TRUE(coreEnded()) << readFile(path("core.out"));
    }
  }
}

TEST_F(DialerRoadInProcess, ABackupConnectionTakesOverWhenTheFirstFails) {
  // Office's interface cannot be loaded; Home is the DataRadio one, with
  // its own stored logon values.
  writeIni(
      "Backup=Home\r\n[Broken]\r\nSectionType=INTERFACE\r\nNetworkDLL=nothere.dll\r\n"
      "[Home]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt1\r\nAccountId=alice\r\n"
      "AccountIdRequired=1\r\nAuthentication=1\r\n");
  {
    std::string ini = readFile(install_ + "/ZANDOR.INI");
    const auto at = ini.find("PreferredInterface=ConnInt1");
    ini.replace(at, std::string("PreferredInterface=ConnInt1").size(), "PreferredInterface=Broken");
    std::ofstream(install_ + "/ZANDOR.INI", std::ios::binary) << ini;
    ZANConfig config;
    config.SetSection("Home");
    ASSERT_EQ(config.SetEncryptedString(u"EncryptedPassword", kPassword.c_str()), ZANCFG_OK);
  }
  startCore();
  plat::ManualClock clock;
  TestScript s;
  // The first attempt fails and shuts the core down; its service starts
  // it again while the dialog counts down to the backup.
  s.waitUntil(status(s, zandial::IDS_TRYING_BACKUP), kWaitMs);
  s.then([&](plat::HWND) {
    ASSERT_TRUE(coreEnded());
    startCore();
  });
  s.advance(clock, zandial::kCloseWithBackupMs);
  s.waitUntil(status(s, zandial::IDS_CONNECTED), kWaitMs);
  EXPECT_EQ(run("/u:alice /p:" + kPassword + " Office", s), zandial::kExitConnected);
  EXPECT_EQ(connectionState(), zanapi::kStateLoggedOn);
  // Office was made current, then Home.
  ZANConfig config;
  config.SetSection("ZANDOR");
  char current[64] = {};
  std::uint32_t size = sizeof current;
  ASSERT_EQ(config.GetString(u"CurrentConnection", current, size), ZANCFG_OK);
  EXPECT_STREQ(current, "Home");
}

TEST_F(DialerRoadInProcess, ALostLineIsRedialledAndTheFailedReopenEndsTheAttempt) {
  writeIni("RedialAttempts=2\r\nRedialSeconds=2\r\n");
  startCore();
  TestScript s;
  plat::HWND connect = 0;
  const auto info = [&connect] { return plat::getDlgItemText(connect, zandial::IDC_CONNECT_INFO); };
  const auto redialShown = [&connect] {
    return plat::isWindowVisible(plat::getDlgItem(connect, zandial::IDC_REDIAL_NOW));
  };
  s.waitUntil(showing(s, "Authentication"), kWaitMs);
  s.then([&](plat::HWND d) {
    connect = plat::getParent(d);
    ASSERT_EQ(plat::getWindowText(connect), "Connect to Office");
    // The modem goes while the user is asked for the prompt's answer.
    ASSERT_TRUE(sim_->vanish());
  });
  s.waitUntil([&] { return info().starts_with("Redial attempt 1 of 2") && redialShown(); }, kWaitMs);
  // The modem is gone for good: the first redial fails to open the
  // interface, which ends the attempt and the question with it; the core
  // is shut down, and its answer leaves the attempt's result alone.
  s.waitUntil(status(s, zandial::IDS_NETWORK_FAILED), kWaitMs);
  s.then([&](plat::HWND d) {
    EXPECT_EQ(d, connect);
    EXPECT_TRUE(coreEnded());
  });
  s.then([&](plat::HWND) {
    EXPECT_EQ(plat::getDlgItemText(connect, zandial::IDC_CONNECT_STATUS), str(zandial::IDS_NETWORK_FAILED));
  });
  s.click(plat::IDCANCEL);
  EXPECT_EQ(run("/u:pat /p:" + kPassword + " Office", s), zandial::kExitApiFailed);
  EXPECT_TRUE(s.failures().empty()) << readFile(path("core.out"));
}

TEST_F(DialerRoadInProcess, ACertificateChallengeIsAnsweredWithTheUsersFile) {
  vtest::TempDir files;
  ASSERT_NO_FATAL_FAILURE(certificateAccount(files));
  startCore();
  TestScript s;
  s.waitUntil(showing(s, "Authentication"), kWaitMs);
  s.type(zandial::IDC_AUTH_USER, "carol");
  s.type(zandial::IDC_AUTH_PASSWORD, kPassword);
  s.click(plat::IDOK);
  s.waitUntil(showing(s, "Certificate logon"), kWaitMs);
  s.type(zandial::IDC_CERT_PATH, files.file("carol.p12"));
  s.type(zandial::IDC_CERT_PASSWORD, "Right1");
  s.click(plat::IDOK);
  s.waitUntil(status(s, zandial::IDS_CONNECTED), kWaitMs);
  EXPECT_EQ(run("/u:carol /p:" + kPassword + " Office", s), zandial::kExitConnected) << readFile(path("core.out"));
  EXPECT_EQ(connectionState(), zanapi::kStateLoggedOn);
}

}  // namespace
