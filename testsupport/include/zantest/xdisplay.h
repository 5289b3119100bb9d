#pragma once
// A real X display for tests that meet a program the way a person does: an
// Xvfb server on a free display number, programs started on it with Qt's
// xcb platform, real pointer and key input through xdotool, windows found
// by title, and screenshots of the whole screen as PNG. Everything started
// here is stopped when the display goes, whatever the test did.
//
// Every wait is bounded in real time; the platform's clock is not used, so
// a test on the manual clock can use it too.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plat/process.h"
#include "plat/winconst.h"

namespace zantest {

class XDisplay {
 public:
  // Starts Xvfb with one screen of width x height. Null with *why saying
  // what failed when no server can be had (no Xvfb, no xdotool, no free
  // display): such a test is skipped, never passed.
  static std::unique_ptr<XDisplay> start(std::string* why, int width = 1024, int height = 768) {
    for (const char* tool : {"Xvfb", "xdotool"}) {
      if (findTool(tool).empty()) {
        *why = std::string(tool) + " is not installed";
        return nullptr;
      }
    }
    std::unique_ptr<XDisplay> d(new XDisplay);
    int out = -1;
    // -displayfd picks a free number and writes it once the server listens.
    const std::vector<std::string> argv{findTool("Xvfb"), "-displayfd", "1", "-screen", "0",
                                        std::to_string(width) + "x" + std::to_string(height) + "x24",
                                        "-nolisten", "tcp", "-noreset"};
    if (plat::Process::startPiped(argv, d->server_, &out) != plat::ERROR_SUCCESS) {
      *why = "Xvfb could not be started";
      return nullptr;
    }
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(out, &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    ::close(out);
    if (number.empty()) {
      *why = "Xvfb did not announce a display within 15 s";
      return nullptr;
    }
    d->name_ = ":" + number;
    d->width_ = width;
    d->height_ = height;
    return d;
  }

  ~XDisplay() {
    for (auto& p : programs_) stop(*p);
    stop(server_);
  }

  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  const std::string& name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Starts a program on the display (Qt's xcb platform, Fusion style) with
  // extra environment entries "NAME=value". Null when it cannot start.
  plat::Process* run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    auto p = std::make_unique<plat::Process>();
    if (plat::Process::start(withEnv(argv, env), *p) != plat::ERROR_SUCCESS) return nullptr;
    programs_.push_back(std::move(p));
    return programs_.back().get();
  }

  // The X id of a visible window whose title is exactly `title`, waiting up
  // to ms; 0 when none came.
  unsigned long waitForWindow(const std::string& title, int ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const std::string pattern = "^" + regexQuote(title) + "$";
    do {
      const std::string out = tool({"search", "--onlyvisible", "--name", pattern});
      if (!out.empty()) return std::strtoul(out.c_str(), nullptr, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return 0;
  }

  // How many visible windows a program started by run shows: its titled
  // windows and its open menus, which have no title to find them by.
  int visibleWindowsOf(const plat::Process& p) {
    const std::string out = tool({"search", "--onlyvisible", "--pid", std::to_string(p.pid())});
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  }

  // Where a window is on the screen and how large: x, y, width, height.
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Geometry> geometry(unsigned long window) {
    const std::string out = tool({"getwindowgeometry", "--shell", std::to_string(window)});
    Geometry g;
    bool any = false;
    std::size_t pos = 0;
    while (pos < out.size()) {
      std::size_t nl = out.find('\n', pos);
      if (nl == std::string::npos) nl = out.size();
      const std::string line = out.substr(pos, nl - pos);
      pos = nl + 1;
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string k = line.substr(0, eq);
      const int v = std::atoi(line.c_str() + eq + 1);
      if (k == "X") g.x = v, any = true;
      if (k == "Y") g.y = v;
      if (k == "WIDTH") g.width = v;
      if (k == "HEIGHT") g.height = v;
    }
    if (!any) return std::nullopt;
    return g;
  }

  // Real input at screen coordinates.
  bool move(int x, int y) { return ok({"mousemove", "--sync", std::to_string(x), std::to_string(y)}); }
  bool click(int x, int y, int button = 1) { return move(x, y) && ok({"click", std::to_string(button)}); }
  bool doubleClick(int x, int y) { return move(x, y) && ok({"click", "--repeat", "2", "--delay", "80", "1"}); }
  bool rightClick(int x, int y) { return click(x, y, 3); }
  // Text typed into whatever has the keyboard focus.
  bool type(const std::string& text) { return ok({"type", "--delay", "30", text}); }
  // A key by its X name ("Return", "Tab", "shift+F10", "Menu", "Delete").
  bool key(const std::string& name) { return ok({"key", name}); }
  // Gives a window the keyboard focus and raises it.
  bool activate(unsigned long window) {
    return ok({"windowactivate", "--sync", std::to_string(window)}) ||
           ok({"windowfocus", "--sync", std::to_string(window)});
  }

  // A PNG of the whole screen; false when the shot could not be taken. The
  // grabbing program is built beside the tests (ZAN_TEST_BIN_DIR).
  bool screenshot(const std::string& pngPath) {
    plat::Process p;
    if (plat::Process::start(withEnv({shotProgram(), pngPath}, {}), p) != plat::ERROR_SUCCESS)
      return false;
    if (!waitEnd(p, 20000)) return false;
    return p.exitCode() == 0u && std::filesystem::exists(pngPath);
  }

  // A PNG of the whole screen once it has stopped changing: pictures are
  // taken until one repeats an earlier one (not just the last: a blinking
  // caret or an animation only cycles), so what a step drew is in it. False
  // when no picture could be taken or the screen never repeated within ms.
  bool settledShot(const std::string& pngPath, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<std::string> seen;
    do {
      if (screenshot(pngPath)) {
        std::ifstream in(pngPath, std::ios::binary);
        std::string shot((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!shot.empty()) {
          if (std::find(seen.begin(), seen.end(), shot) != seen.end()) return true;
          seen.push_back(std::move(shot));
        }
      }
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  // Waits up to ms for a program started by run to end; its exit code.
  static std::optional<std::uint32_t> waitExit(plat::Process& p, int ms) {
    if (!waitEnd(p, ms)) return std::nullopt;
    return p.exitCode();
  }

 private:
  XDisplay() = default;

  static std::string findTool(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
      const std::string path = std::string(dir) + "/" + name;
      if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
  }

  static std::string shotProgram() {
#ifdef ZAN_TEST_BIN_DIR
    return std::string(ZAN_TEST_BIN_DIR) + "/zan_xshot";
#else
    return "zan_xshot";
#endif
  }

  static std::string regexQuote(const std::string& s) {
    std::string r;
    for (char c : s) {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) r += '\\';
      r += c;
    }
    return r;
  }

  // The program through env(1): the display's variables set for it only,
  // still an argument vector and never a shell.
  std::vector<std::string> withEnv(const std::vector<std::string>& argv, const std::vector<std::string>& env) const {
    std::vector<std::string> full{"/usr/bin/env", "DISPLAY=" + name_, "QT_QPA_PLATFORM=xcb", "QT_STYLE_OVERRIDE=Fusion",
                                  "XAUTHORITY=/dev/null"};
    full.insert(full.end(), env.begin(), env.end());
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }

  static bool waitEnd(plat::Process& p, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (p.wait(0) == plat::WAIT_TIMEOUT) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Runs xdotool to its end (bounded) and returns what it printed.
  std::string tool(const std::vector<std::string>& args, bool* succeeded = nullptr) {
    std::vector<std::string> argv{findTool("xdotool")};
    argv.insert(argv.end(), args.begin(), args.end());
    plat::Process p;
    int out = -1;
    if (plat::Process::startPiped(withEnv(argv, {}), p, &out) != plat::ERROR_SUCCESS) {
      if (succeeded) *succeeded = false;
      return {};
    }
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      pollfd pf{out, POLLIN, 0};
      if (::poll(&pf, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out);
    const bool ended = waitEnd(p, 5000);
    if (!ended) p.kill();
    if (succeeded) *succeeded = ended && p.exitCode() == 0u;
    return text;
  }

  bool ok(const std::vector<std::string>& args) {
    bool s = false;
    tool(args, &s);
    return s;
  }

  static void stop(plat::Process& p) {
    if (!p.isOpen()) return;
    if (p.wait(0) == plat::WAIT_TIMEOUT) {
      ::kill(p.pid(), SIGTERM);
      if (!waitEnd(p, 3000)) {
        p.kill();
        waitEnd(p, 3000);
      }
    }
    p.close();
  }

  plat::Process server_;
  std::vector<std::unique_ptr<plat::Process>> programs_;
  std::string name_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace zantest
