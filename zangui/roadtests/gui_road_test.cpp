// The connection manager on the whole road, as a person meets it on a real
// X display: the zangui program lists the install's connections, its
// wizard makes a DataRadio connection through the driver's own wizard, a
// double-click starts the zandial program, which connects through the core
// program and the simulated modem, the icon follows the core's events, and
// the connection is disconnected, renamed and deleted. Every input is a real
// pointer click or key through xdotool; the icons are read from the
// screenshots' pixels and the connections from the file.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drsim/simulator.h"
#include "dtsim/simulator.h"
#include "plat/message.h"
#include "plat/process.h"
#include "plat/serialtapi.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zan/zanconfig.h"
#include "zantest/eventually.h"
#include "zantest/ini_readback.h"
#include "zantest/road_install.h"
#include "zantest/spawn.h"
#include "zantest/temp_dir.h"
#include "zantest/xdisplay.h"

extern "C" char** environ;

namespace {

constexpr std::uint32_t kWaitMs = 20000;
const std::string kPassword = "s3cret";
const std::string kLine = "DataRadio DMP Radio Modem";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every wait of the road is bounded by kWaitMs unless it says otherwise.
using zantest::eventually;

// Whether the file has a section of that name (however few its keys).
bool hasSection(const std::string& file, const std::string& name) {
  std::istringstream in(readFile(file));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "[" + name + "]") return true;
  }
  return false;
}

// The processes whose parent is pid; ended ones not yet collected (zombies)
// too when asked.
std::vector<pid_t> childrenOf(pid_t pid, bool zombies = false) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
    if (p <= 0) continue;
    const std::string stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
    // "pid (name) state ppid ...": the name may hold spaces, the last ')' ends it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid &&
        (zombies || state != 'Z'))
      out.push_back(p);
  }
  ::closedir(d);
  return out;
}

class GuiRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = zantest::makeInstall(dir_.path(), "zanmobdr.so");
    ASSERT_FALSE(install_.empty());
    // The programs run from the install folder with their libraries beside
    // them: the modem lines are read beside the platform library.
    for (const char* f :
         {"zanmsg.so", "zanpopup", "zansvc", "zandial", "zangui", "libzanplat.so", "libzanplatqt.so", "libzansfc.so",
          "libzanutils.so", "zanapi.so", "modems.ini", "drdmp.ini", "drdmp96.ini", "defconn.pro"})
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, install_ + "/" + f);
    std::filesystem::copy(std::string(ZAN_INSTALL_DIR) + "/pictures", install_ + "/pictures");
    std::string error;
    sim_ = drsim::Simulator::open(drsim::Options{}, &error);
    ASSERT_TRUE(sim_) << error;
    std::ofstream(install_ + "/telephony.ini") << kLine << " = " << sim_->slavePath() << "\n";
    // One connection before the wizard's; the manager asks before it ends
    // a connection.
    std::ofstream(install_ + "/ZANDOR.INI", std::ios::binary)
        << "[Product]\r\nVersion=1\r\n[ZANDOR]\r\nUserAuthorityLevel=1\r\nConfirmations=1\r\nInterfaceIndex=1\r\n"
           "[Demo]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt9\r\n";
    std::filesystem::create_directories(dir_.path() + "/home/Desktop");
    shots_ = std::string(ZAN_TEST_BIN_DIR) + "/render";
    std::filesystem::create_directories(shots_);
    account({"alice", "Sales"});
  }

  void TearDown() override {
    // The dialer the manager started goes first, the manager with the display.
    if (gui_ != nullptr)
      for (pid_t child : childrenOf(gui_->pid())) ::kill(child, SIGKILL);
    display_.reset();
    // The dialer's pop-up program ends with its window.
    if (const plat::HWND popup = plat::findWindow("ZanPopupClass", ""); popup != 0)
      plat::postMessage(popup, plat::WM_CLOSE, 0, 0);
    stopCore();
    sim_.reset();
    zantest::resetProcess();
  }

  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  std::vector<std::string> env() const {
    return {"ZAN_REGISTRY_ROOT=" + dir_.path() + "/registry",   "ZAN_RUNTIME_DIR=" + dir_.path() + "/run",
            "ZAN_POPUP_OUTPUT=" + path("popups.txt"),           "HOME=" + dir_.path() + "/home",
            "XDG_CONFIG_HOME=" + dir_.path() + "/home/.config", "XDG_DATA_HOME=" + dir_.path() + "/home/.local"};
  }

  pid_t spawn(const std::vector<std::string>& args, const std::string& output, const std::string& input = "/dev/null") {
    std::vector<std::string> vars = env();
    vars.push_back("QT_QPA_PLATFORM=offscreen");
    return zantest::spawnWithFiles(install_ + "/zansvc", args, zantest::environmentWith(std::move(vars)), input,
                                   output);
  }
  static std::optional<int> waitExit(pid_t pid, std::uint32_t ms = kWaitMs) {
    std::optional<int> code;
    eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid, &status, WNOHANG) == pid) code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
          return code.has_value();
        },
        ms);
    return code;
  }

  void account(const std::vector<std::string>& args) {
    std::ofstream(path("password")) << kPassword << "\n";
    std::vector<std::string> a = {"/account"};
    a.insert(a.end(), args.begin(), args.end());
    ASSERT_EQ(waitExit(spawn(a, path("account.out"), path("password"))), 0) << readFile(path("account.out"));
  }
  void startCore() {
    core_ = spawn({"/run"}, path("core.out"));
    ASSERT_GT(core_, 0);
  }
  void stopCore() {
    if (core_ <= 0) return;
    if (!waitExit(core_, 0)) {
      waitExit(spawn({"/exit"}, path("exit.out")));
      if (!waitExit(core_)) {
        ::kill(core_, SIGKILL);
        ::waitpid(core_, nullptr, 0);
      }
    }
    core_ = -1;
  }

  // ---- The screen ----
  // A picture of the screen once what the last step drew is on it.
  std::string shot(const std::string& name) {
    const std::string file = shots_ + "/" + name + ".png";
    EXPECT_TRUE(display_->settledShot(file, static_cast<int>(kWaitMs))) << file;
    return file;
  }
  // The newest visible window of that title other than `except`; 0 when
  // none came within the wait.
  unsigned long waitForOther(const std::string& title, unsigned long except) {
    unsigned long found = 0;
    eventually([&] {
      const std::string cmd = "DISPLAY=" + display_->name() +
                              " XAUTHORITY=/dev/null xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null";
      FILE* p = ::popen(cmd.c_str(), "r");
      if (!p) return false;
      char line[64];
      while (std::fgets(line, sizeof line, p))
        if (const unsigned long id = std::strtoul(line, nullptr, 10); id != 0 && id != except) found = id;
      ::pclose(p);
      return found != 0;
    }, kWaitMs);
    return found;
  }
  bool gone(unsigned long window) {
    return eventually([&] { return !display_->geometry(window).has_value(); }, kWaitMs);
  }
  // A click at a point of the window.
  std::optional<zantest::XDisplay::Geometry> where(unsigned long window) {
    std::optional<zantest::XDisplay::Geometry> g;
    eventually([&] { return (g = display_->geometry(window)).has_value(); }, 5000);
    return g;
  }
  // xdotool's synchronous move waits for the pointer to move: a second
  // click at the same place comes from a step aside.
  bool clickAt(int x, int y, int button = 1) { return display_->move(x + 3, y + 3) && display_->click(x, y, button); }
  bool doubleClickAt(int x, int y) { return display_->move(x + 3, y + 3) && display_->doubleClick(x, y); }
  void clickIn(unsigned long window, int x, int y, int button = 1) {
    const auto g = where(window);
    ASSERT_TRUE(g.has_value());
    ASSERT_TRUE(clickAt(g->x + x, g->y + y, button));
  }
  // A click at a point counted from the window's lower right corner.
  void clickFromCorner(unsigned long window, int dx, int dy) {
    const auto g = where(window);
    ASSERT_TRUE(g.has_value()) << window;
    ASSERT_TRUE(clickAt(g->x + g->width - dx, g->y + g->height - dy));
  }

  // The pixels of the large icon of the second item (the connection the
  // wizard made comes after the new-connection item), with nothing
  // selected.
  QImage secondIcon(const std::string& name) {
    // Empty space, so that no selection tints the icon; at the left, clear of
    // the dialer's window centred on the screen, whose Cancel a click in the
    // middle would press.
    clickIn(main_, 20, 190);
    const QImage screen(QString::fromStdString(shot(name)));
    // A loaded display may take a while to answer where the window is.
    const auto g = where(main_);
    if (screen.isNull() || !g) return {};
    return screen.copy(g->x + kSecondIconX - 16, g->y + kIconY - 16, 32, 32);
  }
  static int greenPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        n += qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 60;
      }
    return n;
  }
  // Pixels of the driver wizard's band (left of its panels) that are not
  // the dialog's plain face: the band's picture, as the screen shows it.
  int bandPicturePixels(const std::string& shotFile, unsigned long window) {
    const QImage screen(QString::fromStdString(shotFile));
    const auto g = where(window);
    if (screen.isNull() || !g) return -1;
    const QImage band = screen.copy(g->x + 12, g->y + 48, 134, 148);
    const QRgb face = screen.pixel(g->x + 4, g->y + 200);
    int n = 0;
    for (int y = 0; y < band.height(); ++y)
      for (int x = 0; x < band.width(); ++x) {
        const QRgb p = band.pixel(x, y);
        n +=
            std::abs(qRed(p) - qRed(face)) + std::abs(qGreen(p) - qGreen(face)) + std::abs(qBlue(p) - qBlue(face)) > 40;
      }
    return n;
  }
  static int differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
  }

  // Where the large icons of the first two items are in the main window.
  static constexpr int kFirstIconX = 44;
  static constexpr int kSecondIconX = 111;
  static constexpr int kIconY = 32;

  zantest::TempDir dir_;
  std::string install_;
  std::string shots_;
  std::unique_ptr<drsim::Simulator> sim_;
  pid_t core_ = -1;
  std::unique_ptr<zantest::XDisplay> display_;
  plat::Process* gui_ = nullptr;
  unsigned long main_ = 0;
};

TEST_F(GuiRoad, APersonMakesADataRadioConnectionConnectsItEndsItRenamesItAndDeletesIt) {
  std::string why;
  display_ = zantest::XDisplay::start(&why, 1024, 768);
  if (!display_) GTEST_SKIP() << "no X display for this test: " << why;
  startCore();
  gui_ = display_->run({install_ + "/zangui"}, env());
  ASSERT_NE(gui_, nullptr);
  main_ = display_->waitForWindow("Connection Manager");
  ASSERT_NE(main_, 0u) << "the manager's window never showed";
  shot("gui_x_list_large");

  // The wizard, from the new-connection item.
  const auto g = display_->geometry(main_);
  ASSERT_TRUE(g.has_value());
  ASSERT_TRUE(doubleClickAt(g->x + kFirstIconX, g->y + kIconY));
  unsigned long wizard = display_->waitForWindow("Connection name");
  ASSERT_NE(wizard, 0u) << "the wizard never showed";
  clickIn(wizard, 303, 82);  // the name field
  ASSERT_TRUE(display_->type("Road"));
  shot("gui_x_wizard_name");
  clickFromCorner(wizard, 142, 22);  // Next
  // The wizard's window, by its caption on each page.
  ASSERT_NE(wizard = display_->waitForWindow("Road - Backup connection"), 0u);
  shot("gui_x_wizard_backup");
  clickFromCorner(wizard, 142, 22);  // Next
  ASSERT_NE(wizard = display_->waitForWindow("Road - Network"), 0u);
  clickIn(wizard, 213, 78);  // the list's first network: DataRadio radio
  shot("gui_x_wizard_network");
  clickFromCorner(wizard, 142, 22);  // Finish: the driver's own wizard
  const unsigned long driver = display_->waitForWindow("DataRadio Configuration");
  ASSERT_NE(driver, 0u) << "the driver's wizard never showed";
  const std::string modemShot = shot("gui_x_wizard_driver_modem");
  EXPECT_GT(bandPicturePixels(modemShot, driver), 2000) << "the band shows no picture: " << modemShot;
  clickFromCorner(driver, 142, 22);  // Next, with the modem line it offers
  shot("gui_x_wizard_driver_finish");
  clickFromCorner(driver, 142, 22);  // Finish
  // Not now: the connection is started from the list.
  const unsigned long connectNow = waitForOther("New connection", 0);
  ASSERT_NE(connectNow, 0u);
  clickFromCorner(connectNow, 51, 23);  // No
  ASSERT_TRUE(gone(connectNow));

  // The file holds the connection on the new DataRadio interface.
  const std::string file = install_ + "/ZANDOR.INI";
  EXPECT_EQ(zantest::iniValue(file, "Road", "SectionType"), "CONNECTION");
  EXPECT_EQ(zantest::iniValue(file, "Road", "PreferredInterface"), "ConnInt1");
  EXPECT_EQ(zantest::iniValue(file, "ConnInt1", "NetworkDLL"), "zanmobdr.dll");
  EXPECT_EQ(zantest::iniValue(file, "ConnInt1", "SerialPort"), kLine);
  EXPECT_EQ(zantest::iniValue(file, "ConnInt1", "SectionType"), "INTERFACE");

  // Its logon values, so that the dialer connects without asking.
  {
    ZANConfig config;
    config.SetSection("Road");
    ASSERT_EQ(config.SetString(u"AccountId", "alice"), ZANCFG_OK);
    ASSERT_EQ(config.SetValue(u"AccountIdRequired", 1u), ZANCFG_OK);
    ASSERT_EQ(config.SetValue(u"OneButtonConnect", 1u), ZANCFG_OK);
    ASSERT_EQ(config.SetEncryptedString(u"EncryptedPassword", kPassword.c_str()), ZANCFG_OK);
    // The modem's answers wait for a simulator in a sanitized process on a
    // shared machine: the dialer road's patience, not the product's.
    config.SetSection("ConnInt1");
    ASSERT_EQ(config.SetValue(u"ModemResponseTimeout", 5000u), ZANCFG_OK);
    ASSERT_EQ(config.SetValue(u"ModemCharacterTimeout", 1000u), ZANCFG_OK);
  }

  // The two other view modes, chosen from the View menu with its keys.
  ASSERT_TRUE(display_->activate(main_));
  ASSERT_TRUE(display_->key("alt+v"));
  ASSERT_TRUE(display_->key("d"));
  shot("gui_x_list_details");
  ASSERT_TRUE(display_->activate(main_));
  ASSERT_TRUE(display_->key("alt+v"));
  ASSERT_TRUE(display_->key("g"));

  const QImage idle = secondIcon("gui_x_idle");
  ASSERT_FALSE(idle.isNull());
  ASSERT_LT(greenPixels(idle), 10);

  // A double-click starts the dialer, which connects: what it did shows in
  // the icon, turned to connected by the core's events (or the 3 s poll). The
  // dialer may be done before anyone could look for its process.
  ASSERT_TRUE(doubleClickAt(g->x + kSecondIconX, g->y + kIconY));
  // The connected icon is the green one; a selection's tint is not.
  ASSERT_TRUE(eventually([&] { return greenPixels(secondIcon("gui_x_connected")) > 100; }, kWaitMs))
      << "the dialer did not connect: " << readFile(path("core.out")) << "\nIts messages:\n"
      << readFile(path("popups.txt"));
  // Its work done, the dialer ends and the manager collects it.
  EXPECT_TRUE(eventually([&] { return childrenOf(gui_->pid(), true).empty(); }, kWaitMs))
      << "the dialer did not end, or the manager keeps it as a zombie: " << readFile(path("core.out"));

  // The context menu of the connected connection, shot once it is drawn:
  // it covers the empty list below the items.
  const auto menuArea = [&] {
    const QImage screen(QString::fromStdString(shot("gui_x_context_menu")));
    return screen.isNull() ? QImage() : screen.copy(g->x + kSecondIconX - 30, g->y + kIconY + 40, 100, 110);
  };
  const QImage noMenu = menuArea();
  clickIn(main_, kSecondIconX, kIconY, 3);
  EXPECT_TRUE(eventually([&] { return differing(noMenu, menuArea()) > 300; }, kWaitMs)) << "no context menu drawn";
  ASSERT_TRUE(display_->key("Escape"));

  // Disconnect asks; yes.
  clickIn(main_, kSecondIconX, kIconY);
  ASSERT_TRUE(display_->key("Return"));
  const unsigned long ask = waitForOther("Connection Manager", main_);
  ASSERT_NE(ask, 0u) << "the disconnect did not ask";
  shot("gui_x_disconnect_ask");
  clickFromCorner(ask, 137, 23);  // Yes
  ASSERT_TRUE(gone(ask));
  EXPECT_TRUE(eventually([&] { return differing(idle, secondIcon("gui_x_disconnected")) == 0; }, kWaitMs));

  // A desktop shortcut, then renamed through the context menu.
  clickIn(main_, kSecondIconX, kIconY, 3);
  ASSERT_TRUE(display_->key("s"));
  const std::string desktop = dir_.path() + "/home/Desktop";
  ASSERT_TRUE(eventually([&] { return !std::filesystem::is_empty(desktop); }, kWaitMs)) << "no shortcut was made";
  clickIn(main_, kSecondIconX, kIconY, 3);
  ASSERT_TRUE(display_->key("a"));
  const unsigned long rename = display_->waitForWindow("Rename connection");
  ASSERT_NE(rename, 0u);
  ASSERT_TRUE(display_->activate(rename));
  ASSERT_TRUE(display_->key("ctrl+a"));
  ASSERT_TRUE(display_->type("Field"));
  ASSERT_TRUE(display_->key("Return"));
  ASSERT_TRUE(gone(rename));
  ASSERT_TRUE(eventually([&] { return hasSection(file, "Field") && !hasSection(file, "Road"); }, kWaitMs));

  // Deleted with the Delete key, after its question.
  clickIn(main_, kSecondIconX, kIconY);
  ASSERT_TRUE(display_->key("Delete"));
  const unsigned long del = display_->waitForWindow("Delete connections");
  ASSERT_NE(del, 0u);
  clickFromCorner(del, 137, 23);  // Yes
  ASSERT_TRUE(gone(del));
  ASSERT_TRUE(eventually([&] { return !hasSection(file, "Field"); }, kWaitMs));
  // No section of either name, nor the interface, came back.
  EXPECT_FALSE(hasSection(file, "Road"));
  EXPECT_FALSE(hasSection(file, "ConnInt1"));
  EXPECT_TRUE(hasSection(file, "Demo"));
  EXPECT_TRUE(std::filesystem::is_empty(desktop));
  shot("gui_x_deleted");
}

// Where a person types, the keys arrive: the wizard's first field takes
// them as it opens, and after the About box, the wizard's question and the
// rename dialog the keyboard is back where it was (no window manager hands
// it back here).
TEST_F(GuiRoad, KeysReachTheFieldThatOpensAndComeBackAfterEachDialog) {
  std::string why;
  display_ = zantest::XDisplay::start(&why, 1024, 768);
  if (!display_) GTEST_SKIP() << "no X display for this test: " << why;
  gui_ = display_->run({install_ + "/zangui"}, env());
  ASSERT_NE(gui_, nullptr);
  main_ = display_->waitForWindow("Connection Manager");
  ASSERT_NE(main_, 0u) << "the manager's window never showed";
  ASSERT_TRUE(display_->activate(main_));
  const auto windows = [&](int n) {
    return eventually([&] { return display_->visibleWindowsOf(*gui_) == n; }, kWaitMs);
  };
  ASSERT_TRUE(windows(1));

  // The About box from the Help menu's keys, closed with Return: Alt+V
  // then opens the View menu.
  ASSERT_TRUE(display_->key("alt+h"));
  ASSERT_TRUE(windows(2)) << "the Help menu did not open";
  ASSERT_TRUE(display_->key("a"));
  const unsigned long about = display_->waitForWindow("About");
  ASSERT_NE(about, 0u) << "the About box never showed";
  ASSERT_TRUE(display_->key("Return"));
  ASSERT_TRUE(gone(about));
  ASSERT_TRUE(windows(1));
  ASSERT_TRUE(display_->key("alt+v"));
  ASSERT_TRUE(windows(2)) << "after the About box the keys reached no window";
  // Escape closes the menu, a second one leaves the menu bar.
  ASSERT_TRUE(display_->key("Escape"));
  ASSERT_TRUE(windows(1));
  ASSERT_TRUE(display_->key("Escape"));

  // The last connection chosen with End and renamed from the menu's keys:
  // the dialog's field has the keys, and afterwards the menus do again.
  ASSERT_TRUE(display_->key("End"));
  ASSERT_TRUE(display_->key("alt+c"));
  ASSERT_TRUE(windows(2));
  ASSERT_TRUE(display_->key("a"));
  const unsigned long rename = display_->waitForWindow("Rename connection");
  ASSERT_NE(rename, 0u) << "Rename did not open for the highlighted connection";
  ASSERT_TRUE(display_->key("ctrl+a"));
  ASSERT_TRUE(display_->type("Field"));
  ASSERT_TRUE(display_->key("Return"));
  ASSERT_TRUE(gone(rename));
  const std::string file = install_ + "/ZANDOR.INI";
  EXPECT_TRUE(eventually([&] { return hasSection(file, "Field") && !hasSection(file, "Demo"); }, kWaitMs));
  ASSERT_TRUE(windows(1));
  ASSERT_TRUE(display_->key("alt+v"));
  ASSERT_TRUE(windows(2)) << "after the rename the keys reached no window";
  ASSERT_TRUE(display_->key("Escape"));
  ASSERT_TRUE(windows(1));
  ASSERT_TRUE(display_->key("Escape"));

  // The wizard from the new-connection item (Home) and the Connection
  // menu's keys: its name field has the keys as soon as it shows.
  ASSERT_TRUE(display_->key("Home"));
  ASSERT_TRUE(display_->key("alt+c"));
  ASSERT_TRUE(windows(2)) << "the Connection menu did not open";
  ASSERT_TRUE(display_->key("n"));
  const unsigned long wizard = display_->waitForWindow("Connection name");
  ASSERT_NE(wizard, 0u) << "the wizard never showed";
  ASSERT_TRUE(display_->type("Ta"));
  // Escape asks whether to stop; no, and the next key goes on in the name.
  ASSERT_TRUE(display_->key("Escape"));
  ASSERT_TRUE(windows(3)) << "Escape did not ask whether to stop";
  ASSERT_TRUE(display_->key("Escape"));
  ASSERT_TRUE(windows(2));
  ASSERT_TRUE(display_->type("c"));
  ASSERT_TRUE(display_->key("Return"));
  EXPECT_NE(display_->waitForWindow("Tac - Backup connection"), 0u)
      << "the name field did not get the keys: " << shot("gui_x_keys_wizard");
}

// A DataTAC connection made from the manager as a new user makes one: the
// driver's wizard offers the install's modem line, and the core opens what
// the wizard saved over the DataTAC simulator.
TEST_F(GuiRoad, APersonMakesADataTacConnectionThatTheCoreOpensOverTheModemLine) {
  std::string why;
  display_ = zantest::XDisplay::start(&why, 1024, 768);
  if (!display_) GTEST_SKIP() << "no X display for this test: " << why;
  std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zanmobdt.so", install_ + "/zanmobdt.so");
  std::string error;
  auto dt = dtsim::Simulator::open(dtsim::Options{}, &error);
  ASSERT_TRUE(dt) << error;
  const std::string line = "DataTAC Modem";
  std::ofstream(install_ + "/telephony.ini") << line << " = " << dt->slavePath() << "\n";
  std::ofstream(install_ + "/modems.ini", std::ios::binary) << "[DATATAC]\r\n" << line << "=SIMDT.PRO\r\n";
  std::ofstream(install_ + "/SIMDT.PRO", std::ios::binary)
      << "ProfileFilename=SIMDT.PRO\r\nModemCapabilities=508\r\n"
         "NCLInitSteps=0 1 2 3 4 5 6 7 8 9 11 12 13 14 15 16 17 18 19 20 21 22\r\n";

  gui_ = display_->run({install_ + "/zangui"}, env());
  ASSERT_NE(gui_, nullptr);
  main_ = display_->waitForWindow("Connection Manager");
  ASSERT_NE(main_, 0u) << "the manager's window never showed";
  const auto g = display_->geometry(main_);
  ASSERT_TRUE(g.has_value());
  ASSERT_TRUE(doubleClickAt(g->x + kFirstIconX, g->y + kIconY));
  unsigned long wizard = display_->waitForWindow("Connection name");
  ASSERT_NE(wizard, 0u) << "the wizard never showed";
  clickIn(wizard, 303, 82);
  ASSERT_TRUE(display_->type("Tac"));
  clickFromCorner(wizard, 142, 22);  // Next
  ASSERT_NE(wizard = display_->waitForWindow("Tac - Backup connection"), 0u);
  clickFromCorner(wizard, 142, 22);  // Next
  ASSERT_NE(wizard = display_->waitForWindow("Tac - Network"), 0u);
  clickIn(wizard, 213, 91);  // the list's second network: DataTAC radio
  shot("gui_x_dt_network");
  clickFromCorner(wizard, 142, 22);  // Finish: the driver's own wizard
  const unsigned long driver = display_->waitForWindow("DataTAC Configuration");
  ASSERT_NE(driver, 0u) << "the driver's wizard never showed";
  const std::string modemShot = shot("gui_x_dt_driver_modem");
  EXPECT_GT(bandPicturePixels(modemShot, driver), 2000) << "the band shows no picture: " << modemShot;
  // Escape asks whether to stop; after "No" the wizard still has the keys, so
  // a second Escape asks again.
  for (const char* when : {"first", "after the first question"}) {
    ASSERT_TRUE(display_->key("Escape"));
    const unsigned long question = display_->waitForWindow("Cancel configuration");
    ASSERT_NE(question, 0u) << "Escape did not reach the wizard " << when;
    shot("gui_x_dt_cancel_question");
    clickFromCorner(question, 40, 23);  // No
    ASSERT_TRUE(gone(question));
  }
  clickFromCorner(driver, 142, 22);  // Next, with the modem line it offers
  shot("gui_x_dt_driver_header");
  ASSERT_TRUE(display_->type("TE1"));  // the user header, focused first
  clickFromCorner(driver, 142, 22);    // Next
  shot("gui_x_dt_driver_finish");
  clickFromCorner(driver, 142, 22);  // Finish
  const unsigned long connectNow = waitForOther("New connection", 0);
  ASSERT_NE(connectNow, 0u) << "the driver's wizard did not finish; its modem page: " << modemShot;
  clickFromCorner(connectNow, 51, 23);  // No
  ASSERT_TRUE(gone(connectNow));

  const std::string file = install_ + "/ZANDOR.INI";
  EXPECT_EQ(zantest::iniValue(file, "Tac", "PreferredInterface"), "ConnInt1");
  EXPECT_EQ(zantest::iniValue(file, "ConnInt1", "NetworkDLL"), "zanmobdt.dll");
  ASSERT_EQ(zantest::iniValue(file, "ConnInt1", "SerialPort"), line);

  // The core opens the interface the wizard made, over the simulator.
  core_ = spawn({"/run", "ConnInt1"}, path("core.out"));
  ASSERT_GT(core_, 0);
  EXPECT_TRUE(eventually([&] {
    return readFile(path("core.out")).find("eMsg_OpenInterface rc eOK") != std::string::npos;
  }, kWaitMs)) << readFile(path("core.out"));
  stopCore();
  dt.reset();
}

// Without a line settings file the driver's wizard offers the machine's own
// serial devices, the first one chosen; the connection is made with it.
TEST_F(GuiRoad, WithoutLineSettingsTheWizardOffersTheMachinesSerialDevices) {
  const std::vector<plat::SerialTelephony::Entry> devices = plat::SerialTelephony::scanDevices({});
  if (devices.empty()) GTEST_SKIP() << "this machine has no serial device to offer";
  std::string why;
  display_ = zantest::XDisplay::start(&why, 1024, 768);
  if (!display_) GTEST_SKIP() << "no X display for this test: " << why;
  std::filesystem::remove(install_ + "/telephony.ini");

  gui_ = display_->run({install_ + "/zangui"}, env());
  ASSERT_NE(gui_, nullptr);
  main_ = display_->waitForWindow("Connection Manager");
  ASSERT_NE(main_, 0u) << "the manager's window never showed";
  const auto g = display_->geometry(main_);
  ASSERT_TRUE(g.has_value());
  ASSERT_TRUE(doubleClickAt(g->x + kFirstIconX, g->y + kIconY));
  unsigned long wizard = display_->waitForWindow("Connection name");
  ASSERT_NE(wizard, 0u) << "the wizard never showed";
  clickIn(wizard, 303, 82);
  ASSERT_TRUE(display_->type("Own"));
  clickFromCorner(wizard, 142, 22);  // Next
  ASSERT_NE(wizard = display_->waitForWindow("Own - Backup connection"), 0u);
  clickFromCorner(wizard, 142, 22);  // Next
  ASSERT_NE(wizard = display_->waitForWindow("Own - Network"), 0u);
  clickIn(wizard, 213, 78);          // DataRadio radio
  clickFromCorner(wizard, 142, 22);  // Finish: the driver's own wizard
  const unsigned long driver = display_->waitForWindow("DataRadio Configuration");
  ASSERT_NE(driver, 0u) << "the driver's wizard never showed";
  const std::string modemShot = shot("gui_x_machine_lines");
  clickFromCorner(driver, 142, 22);  // Next: no modem type is known for the device yet
  ASSERT_NE(display_->waitForWindow("Choose a modem", static_cast<int>(kWaitMs)), 0u)
      << "the modem chooser never showed: " << shot("gui_x_machine_no_chooser");
  const std::string chooserShot = shot("gui_x_machine_modem_type");
  clickIn(driver, 234, 177);  // OK, with the first modem type of the chooser
  const std::string finishShot = shot("gui_x_machine_finish");
  clickFromCorner(driver, 142, 22);  // Finish
  const unsigned long connectNow = waitForOther("New connection", 0);
  ASSERT_NE(connectNow, 0u) << "the driver's wizard offered no line to finish with: " << modemShot << " " << chooserShot
                            << " " << finishShot << " " << shot("gui_x_machine_after");
  clickFromCorner(connectNow, 51, 23);  // No
  ASSERT_TRUE(gone(connectNow));
  EXPECT_EQ(zantest::iniValue(install_ + "/ZANDOR.INI", "ConnInt1", "SerialPort"), devices.front().name);
}

}  // namespace
