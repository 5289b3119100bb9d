// The connect dialog on the manual clock, driven through the script driver,
// with the test playing the core: the API calls are recorded and the core's
// events posted to the dialog as the client library posts them.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "certanswer.h"
#include "connectdlg.h"
#include "dialog_fixture.h"
#include "dlgitem.h"
#include "passworddlg.h"
#include "plat/clock.h"
#include "plat/gdi.h"
#include "plat/message.h"
#include "plat/types.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"
#include "zanapi/readers.h"
#include "zantest/ini_readback.h"
#include "zantest/temp_dir.h"
#include "zantest/ui_recorder.h"

using zantest::TestScript;

namespace {

// Null arguments are written as "(null)", so a recorded call line still shows which argument was
// missing, as in the "OpenInterface ConnInt1 (null)" line checked further down.
std::string narrow(const char16_t* s) { return s == nullptr ? "(null)" : plat::utf16ToUtf8(s); }

// The core's side: every call as a line, events made as records.
class FakeApi : public zandial::ConnectApi {
 public:
  // Keeps the dialog's window as the target for every event that post() sends later. Returning
  // openRc lets a test make the core look absent before the dialog is built.
  eRC OpenApi(plat::HWND window) override {
    add("OpenApi");
    window_ = window;
    return openRc;
  }
  // The comma operator records the call first and then returns eOK. The other one-line overrides
  // use the same pattern.
  eRC CloseApi() override { return add("CloseApi"), eOK; }
  eRC GetConnectionInfo() override { return add("GetConnectionInfo"), eOK; }
  // The handle is always 7, which is why the tests wait for "Capabilities 7", "Signal 7" and
  // "Redial 7".
  eRC OpenInterface(const char16_t* section, const char16_t* dial, std::uint32_t* handle) override {
    add("OpenInterface " + narrow(section) + " " + narrow(dial));
    *handle = 7;
    return interfaceRc;
  }
  eRC GetNetworkCapabilities(std::uint32_t h) override { return add("Capabilities " + std::to_string(h)), eOK; }
  eRC GetSignalStrength(std::uint32_t h) override { return add("Signal " + std::to_string(h)), eOK; }
  eRC SendRedialMessage(std::uint32_t h) override { return add("Redial " + std::to_string(h)), eOK; }
  // The four arguments are recorded in order. With the fixture's values this gives "Logon Office
  // joe pw Sales", so a changed password shows up in the third word.
  eRC Logon(const char16_t* c, const char16_t* a, const char16_t* p, const char16_t* o) override {
    return add("Logon " + narrow(c) + " " + narrow(a) + " " + narrow(p) + " " + narrow(o)), logonRc;
  }
  eRC Logoff() override { return add("Logoff"), eOK; }
  eRC Authenticate(const char16_t* f, const char16_t* s) override {
    return add("Authenticate " + narrow(f) + " " + narrow(s)), eOK;
  }
  eRC ChangePassword(const char16_t* c, const char16_t* n) override {
    return add("ChangePassword " + narrow(c) + " " + narrow(n)), eOK;
  }
  eRC Shutdown() override { return add("Shutdown"), eOK; }
  // Releases the event with ::operator delete to match the ::operator new in post(). It counts the
  // release so that allFreed() can compare releases with posts.
  eRC FreeEventMemory(ApiEvent* e) override {
    ::operator delete(e);
    std::lock_guard g(mutex_);
    ++freed_;
    return eOK;
  }

  // Posts an event record to the dialog, as the client library does.
  void post(std::int32_t code, std::int32_t result, std::int32_t v1 = 0, std::int32_t v2 = 0,
            const std::vector<std::uint8_t>& data = {}) {
    // The header runs up to the data member, then the payload, then one spare byte. For example,
    // 32 data bytes give offsetof(ApiEvent, data) + 33.
    const std::size_t bytes = offsetof(ApiEvent, data) + data.size() + 1;
    auto* e = static_cast<ApiEvent*>(::operator new(bytes));
    // The 0xAB fill also covers the spare byte after the payload, so a reader that looks past
    // dataLength for a zero finds none. The prompt test relies on this.
    std::memset(e, 0xAB, bytes);  // nothing terminates the data
    e->code = code;
    e->result = result;
    e->value1 = v1;
    e->value2 = v2;
    // dataLength is the only length the dialog gets for the payload.
    e->dataLength = static_cast<std::uint32_t>(data.size());
    if (!data.empty()) std::memcpy(e->data, data.data(), data.size());
    {
      std::lock_guard g(mutex_);
      // The post is counted before the message goes out, so the count already includes the event
      // by the time the dialog can free it.
      ++posted_;
    }
    // The record's ownership passes to the dialog through the LPARAM. The dialog is expected to
    // hand it back through FreeEventMemory, which allFreed() checks.
    ASSERT_TRUE(plat::postMessage(window_, WM_API_EVENT, 0, reinterpret_cast<plat::LPARAM>(e)));
  }
  // Returns a copy taken under the lock, so callers can loop over it without holding the mutex
  // while calls are still being added.
  std::vector<std::string> calls() {
    std::lock_guard g(mutex_);
    return calls_;
  }
  // Matches whole lines only. A prefix such as "Logon" does not count as called.
  bool called(const std::string& line) {
    std::lock_guard g(mutex_);
    return std::find(calls_.begin(), calls_.end(), line) != calls_.end();
  }
  // Counts exact whole-line matches. The tests use it to prove a request was made once or twice
  // and no more.
  int count(const std::string& line) {
    std::lock_guard g(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), line));
  }
  // This is also true when nothing was posted at all.
  bool allFreed() {
    std::lock_guard g(mutex_);
    return posted_ == freed_;
  }

  // These result codes are read at call time, so a test sets them before the dialog makes the
  // matching call.
  eRC openRc = eOK;
  eRC interfaceRc = eOK;
  eRC logonRc = eOK;

 private:
  void add(const std::string& line) {
    std::lock_guard g(mutex_);
    calls_.push_back(line);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  plat::HWND window_ = 0;
  int posted_ = 0;
  int freed_ = 0;
};

// The string's bytes without any terminator, used as event payloads.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
// The low byte comes first. For example, word(0x4) gives {4, 0, 0, 0}, and a state word placed
// this way fills the first four bytes of the 32-byte connection record.
std::vector<std::uint8_t> word(std::uint32_t w) {
  return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16),
          static_cast<std::uint8_t>(w >> 24)};
}

class ConnectDialog : public dialtest::DialogTest {
 protected:
  // Every test starts from an install directory that has the trace library, the pictures and an
  // INI file with an "Office" connection section. The setup and run values match that section.
  void SetUp() override {
    dialtest::DialogTest::SetUp();
    // skip_existing keeps the copy from failing when the file is already there.
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zantrace.so", env.install() + "/zantrace.so",
                               std::filesystem::copy_options::skip_existing);
    std::filesystem::copy(std::string(ZAN_INSTALL_DIR) + "/pictures", env.install() + "/pictures");
    // Tests that need more keys in the section call write() again before building the dialog, and
    // that replaces this text.
    write("[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt1\r\n");
    setup.connection = "Office";
    setup.title = "Connect to Office";
    setup.logon.accountId = "joe";
    setup.logon.password = "pw";
    setup.logon.orgUnit = "Sales";
    run.connection = "Office";
  }
  void write(const std::string& text) { zantest::writeFile(env.install() + "/ZANDOR.INI", text); }
  // Builds the dialog on the fixture's setup, run, exitCode and fake core. Each popup is recorded
  // as "type:text", for example "3:" followed by the text.
  std::unique_ptr<zandial::CConnectDlg> dialog() {
    return std::make_unique<zandial::CConnectDlg>(
        nullptr, setup, run, exitCode, api,
        [this](const std::string& text, int type) { popups.push_back(std::to_string(type) + ":" + text); });
  }
  // The steps up to the interface opened (worker mode 2 done).
  void untilInterfaceOpen(TestScript& s) {
    // Steps run in order: wait until the dialog asks for the connection state, answer with an
    // all-zero 32-byte record, then wait for the capabilities request on handle 7. That request is
    // the sign that the interface is open.
    s.waitUntil([this] { return api.called("GetConnectionInfo"); });
    s.then([this](plat::HWND) { api.post(eMsg_ConnectionInfo, eOK, 0, 0, std::vector<std::uint8_t>(32, 0)); });
    s.waitUntil([this] { return api.called("Capabilities 7"); });
  }
  static std::string text(plat::HWND d, int id) { return plat::getDlgItemText(d, id); }
  static std::string str(unsigned id) { return zandial::CResString(id).str(); }
  // Gives the control's text and its GWL_USERDATA value joined by a slash, in the form
  // "LOCAL1/465", so one comparison checks both.
  static std::string picture(plat::HWND d, int id) {
    return text(d, id) + "/" + std::to_string(plat::getWindowLong(plat::getDlgItem(d, id), plat::GWL_USERDATA));
  }

  plat::ManualClock clock;
  FakeApi api;
  zandial::ConnectSetup setup;
  zandial::DialerValues run;
  // -1 is never written by the dialog, so a test can see that no exit code was set. The cancel
  // test expects exactly that.
  int exitCode = -1;
  std::vector<std::string> popups;
};

TEST_F(ConnectDialog, PicturesAnimateTickByTickUntilConnected) {
  auto dlg = dialog();
  TestScript s;
  s.then([](plat::HWND d) {
    // The caption comes from setup.title.
    EXPECT_EQ(plat::getWindowText(d), "Connect to Office");
    // Side by side, centred, each as large as the bitmap; the lines follow.
    const plat::Rect local = plat::getWindowRect(plat::getDlgItem(d, zandial::IDC_PICTURE_LOCAL));
    const plat::Rect network = plat::getWindowRect(plat::getDlgItem(d, zandial::IDC_PICTURE_NETWORK));
    const plat::Rect line = plat::getWindowRect(plat::getDlgItem(d, zandial::IDC_LINE_NETWORK));
    // The pictures are 32 by 32 and touch, so all three span 96 pixels. Centring then puts the
    // first one (client width − 96) / 2 from the left; a 300-pixel client would give 102.
    EXPECT_EQ(local.width(), 32);
    EXPECT_EQ(local.height(), 32);
    EXPECT_EQ(network.left, local.right);
    EXPECT_EQ(line.left, network.left);
    EXPECT_EQ(line.width(), 32);
    const plat::Rect client = plat::clientToScreen(d, plat::getClientRect(d));
    EXPECT_EQ(local.left - client.left, (client.width() - 96) / 2);
    // The redial button stays hidden until a redial countdown starts.
    EXPECT_FALSE(plat::isWindowVisible(plat::getDlgItem(d, zandial::IDC_REDIAL_NOW)));
  });
  untilInterfaceOpen(s);
  // Each row: after one tick of 400 ms, the local picture, the network
  // picture, the gateway picture.
  struct Tick {
    const char* local;
    const char* network;
    const char* gateway;
  };
  // Each row moves the clock on by one animation period and then checks all three pictures. The
  // rows therefore describe the frame sequence tick by tick.
  auto ticks = [&](std::vector<Tick> rows) {
    for (const Tick& t : rows) {
      s.advance(clock, zandial::kAnimationMs);
      s.then([t](plat::HWND d) {
        EXPECT_EQ(picture(d, zandial::IDC_PICTURE_LOCAL), t.local);
        EXPECT_EQ(picture(d, zandial::IDC_PICTURE_NETWORK), t.network);
        EXPECT_EQ(picture(d, zandial::IDC_PICTURE_GATEWAY), t.gateway);
      });
    }
  };
  // While starting, only the local picture cycles, through LOCAL, LOCAL1, LOCAL2 and back to
  // LOCAL1.
  ticks({{"LOCAL/462", "NETWORK/463", "GATEWAY/464"},
         {"LOCAL1/465", "NETWORK/463", "GATEWAY/464"},
         {"LOCAL2/466", "NETWORK/463", "GATEWAY/464"},
         {"LOCAL1/465", "NETWORK/463", "GATEWAY/464"}});
  s.then([](plat::HWND d) {
    EXPECT_EQ(text(d, zandial::IDC_CONNECT_STATUS), str(zandial::IDS_STARTING));
    // The line controls report their colour as decimal text. A line that has not started yet is
    // empty.
    EXPECT_EQ(text(d, zandial::IDC_LINE_LOCAL), "16711680");
    EXPECT_EQ(text(d, zandial::IDC_LINE_NETWORK), "");
  });
  // Once the adapter is ready, the animation moves on to the network stage, the status line
  // changes, and the local line changes colour.
  s.then([this](plat::HWND) { api.post(eMsg_AdapterInitialized, eOK); });
  s.then([&](plat::HWND d) {
    EXPECT_EQ(dlg->Animation(), zandial::kAnimNetwork);
    EXPECT_EQ(text(d, zandial::IDC_CONNECT_STATUS), str(zandial::IDS_NETWORK_REACHED));
    EXPECT_EQ(text(d, zandial::IDC_LINE_LOCAL), "65280");
  });
  ticks({{"LOCAL3/467", "NETWORK/463", "GATEWAY/464"},
         {"LOCAL2/466", "NETWORK1/468", "GATEWAY/464"},
         {"LOCAL3/467", "NETWORK/463", "GATEWAY/464"}});
  // A successful interface event moves the animation to the gateway stage and makes the dialog log
  // on with the setup's values right away.
  s.then([this](plat::HWND) { api.post(eMsg_OpenInterface, eOK); });
  s.then([&](plat::HWND d) {
    EXPECT_EQ(dlg->Animation(), zandial::kAnimGateway);
    EXPECT_EQ(text(d, zandial::IDC_CONNECT_STATUS), str(zandial::IDS_LOGGING_ON));
    EXPECT_EQ(text(d, zandial::IDC_LINE_NETWORK), "65280");
    EXPECT_EQ(text(d, zandial::IDC_LINE_GATEWAY), "16711680");
    EXPECT_TRUE(api.called("Logon Office joe pw Sales"));
  });
  ticks({{"LOCAL3/467", "NETWORK3/470", "GATEWAY2/472"},
         {"LOCAL3/467", "NETWORK3/470", "GATEWAY1/471"},
         {"LOCAL3/467", "NETWORK3/470", "GATEWAY2/472"}});
  // The pictures are drawn from their bitmaps, the grey background
  // becoming the button face; the lines in their colours.
  s.then([](plat::HWND d) {
    // The control's raster is compared with the bitmap pixel by pixel. Pixels that are 0xC0C0C0 in
    // the bitmap must come out as the button-face colour, and every other pixel must be unchanged.
    const auto raster = plat::controlRaster(plat::getDlgItem(d, zandial::IDC_PICTURE_GATEWAY));
    const plat::HBITMAP b = plat::LoadBitmap(GetResourceHandle(), zandial::IDB_GATEWAY2);
    const auto source = plat::bitmapRaster(b);
    // The bitmap is only needed for its raster, so it is deleted before the comparison.
    plat::DeleteObject(b);
    ASSERT_TRUE(raster && source);
    ASSERT_EQ(raster->width, 32);
    int grey = 0, drawn = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        if (source->at(x, y) == 0xC0C0C0) {
          ++grey;
          EXPECT_EQ(raster->at(x, y), plat::GetSysColor(plat::COLOR_BTNFACE));
        } else {
          ++drawn;
          EXPECT_EQ(raster->at(x, y), source->at(x, y));
        }
      }
    }
    // Requiring both counts to be above zero proves the bitmap has background and foreground
    // pixels, so neither branch of the check went untested.
    EXPECT_GT(grey, 0);
    EXPECT_GT(drawn, 0);
    const auto line = plat::controlRaster(plat::getDlgItem(d, zandial::IDC_LINE_NETWORK));
    ASSERT_TRUE(line);
    // This samples the middle column at row 3 of the network line.
    EXPECT_EQ(line->at(line->width / 2, 3), 0x00FF00u);
  });
  s.then([this](plat::HWND) { api.post(eMsg_Logon, eOK); });
  // Connected: hidden, and ended at once with 1.
  EXPECT_EQ(dlg->DoModal(), zandial::kConnectConnected);
  EXPECT_TRUE(s.failures().empty());
  EXPECT_EQ(exitCode, zandial::kExitConnected);
  EXPECT_TRUE(dlg->Done());
  // After a connection the API is closed but the core is not shut down. Every posted event was
  // handed back, and the INI records the connection as current.
  EXPECT_TRUE(api.called("CloseApi"));
  EXPECT_FALSE(api.called("Shutdown"));
  EXPECT_TRUE(api.allFreed());
  EXPECT_EQ(zantest::iniValue(env.install() + "/ZANDOR.INI", "ZANDOR", "CurrentConnection"), "Office");
}

// One event after the interface opened: what the dialog shows and decides.
struct EventCase {
  const char* name;
  std::int32_t code;
  std::int32_t result;
  unsigned status;    // the status line's string
  std::string popup;  // "" none
  int exitCode;
  int dialogResult;  // once the user closes the finished dialog
  const char* call;  // an API call it must make, or null
};

TEST_F(ConnectDialog, EventsDecideTheDisplayAndTheExitCode) {
  const std::string refused = "3:The gateway does not know this account.";
  const EventCase cases[] = {
      {"interface failed", eMsg_OpenInterface, eErrModemInitFailed, zandial::IDS_NETWORK_FAILED,
       "3:" + str(zandial::IDS_INTERFACE_FAILED), zandial::kExitApiFailed, zandial::kConnectNotConnected, "Shutdown"},
      {"logon refused", eMsg_Logon, eErrAccountUnknown, zandial::IDS_NOT_CONNECTED, refused, zandial::kExitLogonRefused,
       zandial::kConnectNotConnected, "Shutdown"},
      {"logged on already", eMsg_Logon, eErrBadState, zandial::IDS_CONNECTED,
       "1:" + str(zandial::IDS_ALREADY_CONNECTED), zandial::kExitConnected, zandial::kConnectConnected, nullptr},
      {"shutdown", eMsg_Shutdown, eOK, zandial::IDS_NOT_CONNECTED, "", zandial::kExitShutdown,
       zandial::kConnectNotConnected, "Shutdown"},
      // The client library's event for a core that ended without a word.
      {"the core stopped", eMsg_Shutdown, eErrCoreNotStarted, zandial::IDS_NOT_CONNECTED,
       "3:" + str(zandial::IDS_API_FAILED), zandial::kExitShutdown, zandial::kConnectNotConnected, "Shutdown"},
  };
  // Each case gets its own fake core and dialog. The popups and exit code are reset because every
  // dialog writes into the fixture's members.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    popups.clear();
    exitCode = -1;
    FakeApi fresh;
    auto dlg = std::make_unique<zandial::CConnectDlg>(
        nullptr, setup, run, exitCode, fresh,
        [this](const std::string& text, int type) { popups.push_back(std::to_string(type) + ":" + text); });
    TestScript s;
    s.waitUntil([&] { return fresh.called("GetConnectionInfo"); });
    s.then([&](plat::HWND) { fresh.post(eMsg_ConnectionInfo, eOK, 0, 0, std::vector<std::uint8_t>(32, 0)); });
    s.waitUntil([&] { return fresh.called("Capabilities 7"); });
    // This is the event under test, posted once the interface is open.
    s.then([&](plat::HWND) { fresh.post(c.code, c.result); });
    s.then([&](plat::HWND d) {
      EXPECT_EQ(text(d, zandial::IDC_CONNECT_STATUS), str(c.status));
      // Each of these events finishes the attempt, and the Cancel button then reads Close.
      EXPECT_TRUE(dlg->Finished());
      EXPECT_EQ(text(d, plat::IDCANCEL), str(zandial::IDS_CLOSE));
    });
    // The core's answer to the shutdown the finished attempt asked for
    // leaves the attempt's result alone.
    s.then([&](plat::HWND) { fresh.post(eMsg_Shutdown, eOK); });
    s.then([&](plat::HWND d) { EXPECT_EQ(text(d, zandial::IDC_CONNECT_STATUS), str(c.status)); });
    // No closing timer without a backup or "/x": it waits for the user.
    s.advance(clock, zandial::kCloseWhenDoneMs);
    s.click(plat::IDCANCEL);
    EXPECT_EQ(dlg->DoModal(), c.dialogResult);
    EXPECT_TRUE(s.failures().empty());
    EXPECT_EQ(exitCode, c.exitCode);
    // An empty popup field means no popup at all; otherwise exactly that one popup must appear.
    if (c.popup.empty()) {
      EXPECT_TRUE(popups.empty());
    } else {
      EXPECT_EQ(popups, std::vector<std::string>{c.popup});
    }
    if (c.call) {
      EXPECT_TRUE(fresh.called(c.call)) << c.call;
    }
    // The extra shutdown event must be freed as well.
    EXPECT_TRUE(fresh.allFreed());
  }
}

TEST_F(ConnectDialog, AConnectionLoggedOnAlreadyEndsAsConnectedWithoutALogon) {
  auto dlg = dialog();
  TestScript s;
  s.waitUntil([this] { return api.called("GetConnectionInfo"); });
  s.then([this](plat::HWND) {
    // The state word sits in the first four bytes and the rest of the 32-byte record is zero.
    std::vector<std::uint8_t> data = word(zanapi::kStateLoggedOn);
    data.resize(32, 0);
    api.post(eMsg_ConnectionInfo, eOK, 0, 0, data);
  });
  s.then([](plat::HWND d) {
    EXPECT_EQ(text(d, zandial::IDC_CONNECT_STATUS), str(zandial::IDS_ALREADY_CONNECTED));
    // A connection that is already logged on jumps straight to the final frames, with all three
    // lines in the connected colour.
    EXPECT_EQ(picture(d, zandial::IDC_PICTURE_LOCAL), "LOCAL3/467");
    EXPECT_EQ(picture(d, zandial::IDC_PICTURE_NETWORK), "NETWORK3/470");
    EXPECT_EQ(picture(d, zandial::IDC_PICTURE_GATEWAY), "GATEWAY2/472");
    for (int line : {zandial::IDC_LINE_LOCAL, zandial::IDC_LINE_NETWORK, zandial::IDC_LINE_GATEWAY})
      EXPECT_EQ(text(d, line), "65280");
  });
  // Cancel after connected: 1, and the core is left alone.
  s.click(plat::IDCANCEL);
  EXPECT_EQ(dlg->DoModal(), zandial::kConnectConnected);
  EXPECT_EQ(exitCode, zandial::kExitConnected);
  // No logon, no shutdown and no interface open may appear anywhere in the recorded calls.
  for (const auto& call : api.calls()) {
    EXPECT_EQ(call.find("Logon"), std::string::npos);
    EXPECT_NE(call, "Shutdown");
    EXPECT_EQ(call.find("OpenInterface"), std::string::npos);
  }
}

TEST_F(ConnectDialog, CancelBeforeConnectedStopsTheAttempt) {
  auto dlg = dialog();
  TestScript s;
  untilInterfaceOpen(s);
  s.click(plat::IDCANCEL);
  // A cancel before connecting stops the attempt and shuts the core down. The exit code is left at
  // -1.
  EXPECT_EQ(dlg->DoModal(), zandial::kConnectStopped);
  EXPECT_TRUE(api.called("Shutdown"));
  EXPECT_TRUE(api.called("CloseApi"));
  EXPECT_EQ(exitCode, -1);
}

TEST_F(ConnectDialog, RedialCountdownShowsEachSecondAndRedialsOnRequest) {
  auto dlg = dialog();
  TestScript s;
  untilInterfaceOpen(s);
  // value2 carries the attempt number in its high 16 bits and the total in its low 16 bits. (2 <<
  // 16) | 3 is 131075, shown as "attempt 2 of 3".
  s.then([this](plat::HWND) { api.post(eMsg_RedialAttempt, eOK, 5, (2 << 16) | 3); });
  s.then([](plat::HWND d) { EXPECT_TRUE(plat::isWindowVisible(plat::getDlgItem(d, zandial::IDC_REDIAL_NOW))); });
  // The information line after the event, then after each second.
  const char* lines[] = {"Redial attempt 2 of 3 in 4 seconds.", "Redial attempt 2 of 3 in 4 seconds.",
                         "Redial attempt 2 of 3 in 3 seconds.", "Redial attempt 2 of 3 in 2 seconds.",
                         "Redial attempt 2 of 3 in 1 seconds.", ""};
  // lines[0] is checked right after the event and each later entry after one more redial tick. The
  // count reads 4 twice, then 3, 2 and 1, and the line is blank after the fifth tick.
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    if (i > 0) s.advance(clock, zandial::kRedialTickMs);
    s.then([i, &lines](plat::HWND d) { EXPECT_EQ(text(d, zandial::IDC_CONNECT_INFO), lines[i]) << "second " << i; });
  }
  s.then([](plat::HWND d) { EXPECT_FALSE(plat::isWindowVisible(plat::getDlgItem(d, zandial::IDC_REDIAL_NOW))); });
  // A new countdown, cut short by the user.
  s.then([this](plat::HWND) { api.post(eMsg_RedialAttempt, eOK, 30, (3 << 16) | 3); });
  s.click(zandial::IDC_REDIAL_NOW);
  s.then([this](plat::HWND d) {
    EXPECT_EQ(text(d, zandial::IDC_CONNECT_INFO), "");
    EXPECT_FALSE(plat::isWindowVisible(plat::getDlgItem(d, zandial::IDC_REDIAL_NOW)));
    // Redialing now asks the core on handle 7, blanks the line and hides the button.
    EXPECT_TRUE(api.called("Redial 7"));
  });
  // Three more ticks leave the line blank, showing the cut-short countdown no longer runs.
  s.advance(clock, zandial::kRedialTickMs * 3);
  s.then([](plat::HWND d) { EXPECT_EQ(text(d, zandial::IDC_CONNECT_INFO), ""); });
  // Redialing over: the button goes.
  s.then([this](plat::HWND) { api.post(eMsg_RedialAttempt, eOK, 30, (3 << 16) | 3); });
  // A redial event with eOperationPending hides the button, even though a countdown was running.
  s.then([this](plat::HWND) { api.post(eMsg_RedialAttempt, eOperationPending); });
  s.then([](plat::HWND d) { EXPECT_FALSE(plat::isWindowVisible(plat::getDlgItem(d, zandial::IDC_REDIAL_NOW))); });
  s.click(plat::IDCANCEL);
  EXPECT_EQ(dlg->DoModal(), zandial::kConnectStopped);
  EXPECT_TRUE(s.failures().empty());
}

TEST_F(ConnectDialog, SignalStrengthIsShownAndAskedAgainEveryTwoSeconds) {
  auto dlg = dialog();
  TestScript s;
  untilInterfaceOpen(s);
  // A capabilities payload of word(0x4) makes the dialog ask for the signal strength right away,
  // exactly once.
  s.then([this](plat::HWND) { api.post(eMsg_NetworkCapabilities, eOK, 0, 0, word(0x4)); });
  s.then([this](plat::HWND) {
    EXPECT_EQ(api.count("Signal 7"), 1);
    // value1 is the strength that is shown.
    api.post(eMsg_SignalStrength, eOK, 42);
  });
  s.then([](plat::HWND d) { EXPECT_EQ(text(d, zandial::IDC_CONNECT_INFO), "Signal strength: 42"); });
  s.advance(clock, zandial::kSignalMs);
  s.then([this](plat::HWND) {
    EXPECT_EQ(api.count("Signal 7"), 2);
    // None to be had: the line is blanked and nobody asks again.
    api.post(eMsg_SignalStrength, eErrNotSupported);
  });
  s.then([](plat::HWND d) { EXPECT_EQ(text(d, zandial::IDC_CONNECT_INFO), " "); });
  s.advance(clock, zandial::kSignalMs * 2);
  s.then([this](plat::HWND) { EXPECT_EQ(api.count("Signal 7"), 2); });
  s.click(plat::IDCANCEL);
  EXPECT_EQ(dlg->DoModal(), zandial::kConnectStopped);
  EXPECT_TRUE(s.failures().empty());
}

TEST_F(ConnectDialog, AShutdownWhileThePasswordIsAskedEndsTheQuestionWithoutALogon) {
  auto dlg = dialog();
  TestScript s;
  untilInterfaceOpen(s);
  s.then([this](plat::HWND) { api.post(eMsg_OpenInterface, eOK); });
  // A password error opens the password dialog, and the script then drives that inner dialog.
  s.then([this](plat::HWND) { api.post(eMsg_Logon, eErrPassword); });
  s.type(zandial::IDC_PASSWORD, "typed");
  // The core goes while the password dialog is open.
  s.then([this](plat::HWND d) {
    // Here the script's window is the password dialog, one modal level above the connect dialog.
    EXPECT_EQ(plat::modalDepth(), 2);
    EXPECT_EQ(plat::getWindowText(d), "Password");
    api.post(eMsg_Shutdown, eOK);
  });
  // The shutdown closed the password dialog without OK. The typed text never reaches the core, and
  // the first logon stays the only one.
  s.then([](plat::HWND) { EXPECT_EQ(plat::modalDepth(), 1); });
  s.click(plat::IDCANCEL);
  EXPECT_EQ(dlg->DoModal(), zandial::kConnectNotConnected);
  EXPECT_TRUE(s.failures().empty());
  EXPECT_EQ(exitCode, zandial::kExitShutdown);
  EXPECT_EQ(api.count("Logon Office joe pw Sales"), 1);
  for (const auto& call : api.calls()) EXPECT_EQ(call.find("typed"), std::string::npos) << call;
}

TEST_F(ConnectDialog, APasswordAskedAgainLogsOnWithItAndKeepsItWhereAllowed) {
  // SavePassword=1 is what lets the retyped password be stored.
  write("[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt1\r\nSavePassword=1\r\n");
  auto dlg = dialog();
  TestScript s;
  untilInterfaceOpen(s);
  s.then([this](plat::HWND) { api.post(eMsg_Logon, eErrPassword); });
  s.type(zandial::IDC_PASSWORD, "better");
  s.click(plat::IDOK);
  s.then([this](plat::HWND) {
    // The retry logs on with the typed password in place of the setup's one.
    EXPECT_TRUE(api.called("Logon Office joe better Sales"));
    api.post(eMsg_Logon, eOK);
  });
  EXPECT_EQ(dlg->DoModal(), zandial::kConnectConnected);
  EXPECT_EQ(exitCode, zandial::kExitConnected);
  ZANConfig config;
  config.SetSection("Office");
  // The buffer starts zeroed and size gives its capacity to the reader.
  char clear[64] = {};
  std::uint32_t size = sizeof clear;
  ASSERT_EQ(config.GetEncryptedString(u"EncryptedPassword", clear, size), ZANCFG_OK);
  // The password is read back from the encrypted key through ZANConfig.
  EXPECT_STREQ(clear, "better");
}

TEST_F(ConnectDialog, APromptWithoutTerminatorIsShownWithinItsLength) {
  auto dlg = dialog();
  TestScript s;
  untilInterfaceOpen(s);
  // The prompt has no terminator, so it must be shown exactly as long as dataLength says.
  s.then([this](plat::HWND) { api.post(eMsg_RadiusAuthentication, eErrPassword, 0, 0, bytes("Token code")); });
  s.then([](plat::HWND d) { EXPECT_EQ(plat::getDlgItemText(d, zandial::IDC_PROMPT), "Token code"); });
  // An empty user id is asked again.
  s.answer(plat::IDOK);
  s.click(plat::IDOK);
  s.type(zandial::IDC_AUTH_USER, "joe");
  s.type(zandial::IDC_AUTH_PASSWORD, "123456");
  s.click(plat::IDOK);
  s.then([this](plat::HWND) {
    EXPECT_TRUE(api.called("Authenticate joe 123456"));
    api.post(eMsg_RadiusAuthentication, eOK);
  });
  EXPECT_EQ(dlg->DoModal(), zandial::kConnectConnected);
  // Only the empty-id click raised a box.
  ASSERT_EQ(s.boxes().size(), 1u);
  EXPECT_EQ(s.boxes()[0].text, str(zandial::IDS_ACCOUNT_REQUIRED));
}

TEST_F(ConnectDialog, AStoredAuthenticationAnswersWithoutAsking) {
  // With Authentication=2 the gateway's demand is met from the stored account and password with no
  // question dialog; modal depth stays 1.
  write("[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt1\r\nAuthentication=2\r\n");
  auto dlg = dialog();
  TestScript s;
  untilInterfaceOpen(s);
  s.then([this](plat::HWND) { api.post(eMsg_Logon, eErrForceRadiusAuthentication); });
  s.then([this](plat::HWND) {
    EXPECT_EQ(plat::modalDepth(), 1);
    EXPECT_TRUE(api.called("Authenticate joe pw"));
    api.post(eMsg_RadiusAuthentication, eOK);
  });
  EXPECT_EQ(dlg->DoModal(), zandial::kConnectConnected);
}

TEST_F(ConnectDialog, AForcedPasswordChangeSendsTheNewPasswordAndUsesItAfterwards) {
  write("[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt1\r\nAuthentication=2\r\n");
  auto dlg = dialog();
  TestScript s;
  untilInterfaceOpen(s);
  s.then([this](plat::HWND) { api.post(eMsg_Logon, eErrForcePasswordChange); });
  s.type(zandial::IDC_NEWPW_NEW, "fresh");
  s.type(zandial::IDC_NEWPW_CONFIRM, "fresh");
  s.click(plat::IDOK);
  s.then([this](plat::HWND) {
    // The change sends the old password and then the new one.
    EXPECT_TRUE(api.called("ChangePassword pw fresh"));
    // The gateway asks for the stored values next: the new password goes.
    api.post(eMsg_ChangePassword, eErrForceRadiusAuthentication, 0, 0, bytes("Password:"));
  });
  s.then([this](plat::HWND) {
    EXPECT_TRUE(api.called("Authenticate joe fresh"));
    api.post(eMsg_RadiusAuthentication, eOK);
  });
  EXPECT_EQ(dlg->DoModal(), zandial::kConnectConnected);
}

TEST_F(ConnectDialog, ALogoffAfterLogonEndsTheAttemptAndTheRun) {
  auto dlg = dialog();
  TestScript s;
  untilInterfaceOpen(s);
  s.then([this](plat::HWND) { api.post(eMsg_Logoff, eOK); });
  // A logoff ends the attempt with its own result and marks the run to exit.
  EXPECT_EQ(dlg->DoModal(), zandial::kConnectLoggedOff);
  EXPECT_TRUE(run.exitWhenDone);
  EXPECT_EQ(exitCode, zandial::kExitShutdown);
}

TEST_F(ConnectDialog, AFailedAttemptWithABackupClosesAfterFiveSeconds) {
  setup.hasBackup = true;
  auto dlg = dialog();
  TestScript s;
  untilInterfaceOpen(s);
  s.then([this](plat::HWND) { api.post(eMsg_OpenInterface, eErrModemInitFailed); });
  s.then([](plat::HWND d) { EXPECT_EQ(text(d, zandial::IDC_CONNECT_STATUS), str(zandial::IDS_TRYING_BACKUP)); });
  // One millisecond short of the backup delay the dialog is still open. The final millisecond
  // closes it with no click.
  s.advance(clock, zandial::kCloseWithBackupMs - 1);
  s.then([](plat::HWND d) { EXPECT_NE(d, 0u); });
  s.advance(clock, 1);
  EXPECT_EQ(dlg->DoModal(), zandial::kConnectNotConnected);
  EXPECT_TRUE(s.failures().empty());
  EXPECT_EQ(exitCode, zandial::kExitApiFailed);
}

TEST_F(ConnectDialog, NoCoreMeansExitCodeOne) {
  api.openRc = eErrCoreNotStarted;
  auto dlg = dialog();
  TestScript s;
  // A failed OpenApi finishes the attempt without any event from the core.
  s.waitUntil([&] { return dlg->Finished(); });
  s.click(plat::IDCANCEL);
  EXPECT_EQ(dlg->DoModal(), zandial::kConnectNotConnected);
  EXPECT_EQ(exitCode, zandial::kExitApiFailed);
  EXPECT_EQ(popups, std::vector<std::string>{"3:" + str(zandial::IDS_API_FAILED)});
}

// Which of the core's events each state of the attempt acts on.
TEST(ConnectAttempt, EachStateHeedsItsEvents) {
  using A = zandial::CConnectDlg::Attempt;
  // Each row holds an event code and whether each of the four states acts on it.
  struct Row {
    std::int32_t code;
    bool starting, connecting, connected, failed;
  };
  const Row rows[] = {
      // Only the start asked for the connection's state.
      {eMsg_ConnectionInfo, true, false, false, false},
      // The progress of the connection, over once connected.
      {eMsg_AdapterInitialized, true, true, false, true},
      {eMsg_OpenInterface, true, true, false, true},
      {eMsg_NetworkCapabilities, true, true, false, true},
      {eMsg_RadiusAuthentication, true, true, false, true},
      {eMsg_ChangePassword, true, true, false, true},
      {eMsg_RedialAttempt, true, true, false, true},
      {eMsg_SignalStrength, true, true, false, true},
      // The logon's answers and a logoff count whatever became of the attempt.
      {eMsg_Logon, true, true, true, true},
      {eMsg_Logoff, true, true, true, true},
      // An ended attempt asked for the shutdown itself.
      {eMsg_Shutdown, true, true, false, false},
      {0x7FFF, false, false, false, false},
  };
  // Heeds is static, so the table is checked without a window. The unknown code 0x7FFF is heeded
  // by no state.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(zandial::CConnectDlg::Heeds(A::kStarting, static_cast<std::uint32_t>(r.code)), r.starting);
    EXPECT_EQ(zandial::CConnectDlg::Heeds(A::kConnecting, static_cast<std::uint32_t>(r.code)), r.connecting);
    EXPECT_EQ(zandial::CConnectDlg::Heeds(A::kConnected, static_cast<std::uint32_t>(r.code)), r.connected);
    EXPECT_EQ(zandial::CConnectDlg::Heeds(A::kFailed, static_cast<std::uint32_t>(r.code)), r.failed);
  }
}

// The core shut down before it said how the connection stands: its late
// word opens nothing and does not turn the attempt into a connection.
TEST_F(ConnectDialog, AShutdownBeforeTheConnectionsStateIsKnownEndsTheAttemptForGood) {
  // Both a zero-state and a logged-on state record, arriving after the shutdown, must leave the
  // attempt failed.
  for (const std::int32_t state : {zanapi::kStateNothingOpen, zanapi::kStateLoggedOn}) {
    SCOPED_TRACE(state);
    exitCode = -1;
    FakeApi fresh;
    auto dlg = std::make_unique<zandial::CConnectDlg>(nullptr, setup, run, exitCode, fresh,
                                                      [](const std::string&, int) {});
    TestScript s;
    s.waitUntil([&] { return fresh.called("GetConnectionInfo"); });
    // The shutdown comes before the connection record it was asked for.
    s.then([&](plat::HWND) { fresh.post(eMsg_Shutdown, eOK); });
    s.then([&](plat::HWND) {
      std::vector<std::uint8_t> data = word(static_cast<std::uint32_t>(state));
      data.resize(32, 0);
      fresh.post(eMsg_ConnectionInfo, eOK, 0, 0, data);
    });
    s.then([&](plat::HWND d) {
      EXPECT_EQ(text(d, zandial::IDC_CONNECT_STATUS), str(zandial::IDS_NOT_CONNECTED));
      EXPECT_EQ(dlg->State(), zandial::CConnectDlg::Attempt::kFailed);
    });
    s.click(plat::IDCANCEL);
    EXPECT_EQ(dlg->DoModal(), zandial::kConnectNotConnected);
    EXPECT_TRUE(s.failures().empty());
    EXPECT_EQ(exitCode, zandial::kExitShutdown);
    // This is the line OpenInterface would record for the section's preferred interface with no
    // dial value.
    EXPECT_FALSE(fresh.called("OpenInterface ConnInt1 (null)"));
    EXPECT_TRUE(fresh.allFreed());
  }
}

TEST_F(ConnectDialog, AChallengeLongerThanCanBeSignedIsRefusedNeverCut) {
  struct Case {
    std::int32_t event;
    std::size_t length;
    bool asked;
  } cases[] = {{eMsg_RadiusAuthentication, zandial::kChallengeMax, true},
               {eMsg_RadiusAuthentication, zandial::kChallengeMax + 1, false},
               {eMsg_ChangePassword, zandial::kChallengeMax + 1, false},
               {eMsg_RadiusAuthentication, 10000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.event) + " with " + std::to_string(c.length) + " bytes");
    FakeApi fresh;
    exitCode = -1;
    popups.clear();
    auto dlg = std::make_unique<zandial::CConnectDlg>(
        nullptr, setup, run, exitCode, fresh,
        [this](const std::string& text, int type) { popups.push_back(std::to_string(type) + ":" + text); });
    TestScript s;
    s.waitUntil([&] { return fresh.called("GetConnectionInfo"); });
    s.then([&](plat::HWND) { fresh.post(eMsg_ConnectionInfo, eOK, 0, 0, std::vector<std::uint8_t>(32, 0)); });
    s.waitUntil([&] { return fresh.called("Capabilities 7"); });
    s.then([&](plat::HWND) {
      // The payload is c.length copies of 'c', carried by the challenge result code.
      fresh.post(c.event, eErrRadiusAuthenticationChallenge, 0, 0, std::vector<std::uint8_t>(c.length, 'c'));
    });
    if (c.asked) {
      s.then([](plat::HWND d) {
        EXPECT_EQ(plat::modalDepth(), 2);
        EXPECT_EQ(plat::getWindowText(d), "Certificate logon");
      });
      s.click(plat::IDCANCEL);
      EXPECT_EQ(dlg->DoModal(), zandial::kConnectNotConnected);
      EXPECT_TRUE(popups.empty());
    } else {
      s.then([](plat::HWND d) {
        EXPECT_EQ(plat::modalDepth(), 1);
        EXPECT_EQ(text(d, zandial::IDC_CONNECT_STATUS), str(zandial::IDS_NOT_CONNECTED));
      });
      s.click(plat::IDCANCEL);
      EXPECT_EQ(dlg->DoModal(), zandial::kConnectNotConnected);
      EXPECT_EQ(exitCode, zandial::kExitLogonRefused);
      // A refused challenge logs off, sets the logon-refused exit code and raises one popup of
      // type 3.
      EXPECT_TRUE(fresh.called("Logoff"));
      // The user is told why.
      ASSERT_EQ(popups.size(), 1u);
      EXPECT_EQ(popups[0].substr(0, 2), "3:");
    }
    EXPECT_TRUE(s.failures().empty());
    // rfind with position 0 is a prefix test: no call may start with "Authenticate", whichever
    // branch ran.
    for (const auto& call : fresh.calls()) EXPECT_NE(call.rfind("Authenticate", 0), 0u) << call;
  }
}

TEST_F(ConnectDialog, EachQuestionOpensCentredOverTheConnectDialog) {
  struct Case {
    std::int32_t event;
    std::int32_t result;
    const char* caption;
    // This is how many Cancel clicks the case needs before DoModal returns.
    int cancels;  // to the end of the attempt
  } cases[] = {{eMsg_Logon, eErrPassword, "Password", 2},
               {eMsg_Logon, eErrForcePasswordChange, "New password", 1},
               {eMsg_Logon, eErrForceRadiusAuthentication, "Authentication", 1},
               {eMsg_RadiusAuthentication, eErrRadiusAuthenticationChallenge, "Certificate logon", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    FakeApi fresh;
    auto dlg =
        std::make_unique<zandial::CConnectDlg>(nullptr, setup, run, exitCode, fresh, [](const std::string&, int) {});
    TestScript s;
    s.waitUntil([&] { return fresh.called("GetConnectionInfo"); });
    s.then([&](plat::HWND) { fresh.post(eMsg_ConnectionInfo, eOK, 0, 0, std::vector<std::uint8_t>(32, 0)); });
    s.waitUntil([&] { return fresh.called("Capabilities 7"); });
    s.then([&](plat::HWND) { fresh.post(c.event, c.result); });
    s.then([&](plat::HWND d) {
      ASSERT_EQ(plat::getWindowText(d), c.caption);
      const plat::Rect question = plat::getWindowRect(d);
      const plat::Rect connect = plat::getWindowRect(dlg->m_hWnd);
      // The question's centre must lie within one pixel of the connect dialog's centre, on each
      // axis.
      EXPECT_NEAR(question.left + question.width() / 2, connect.left + connect.width() / 2, 1);
      EXPECT_NEAR(question.top + question.height() / 2, connect.top + connect.height() / 2, 1);
    });
    for (int i = 0; i < c.cancels; ++i) s.click(plat::IDCANCEL);
    // Only the centring is checked here, so the dialog's result is ignored.
    dlg->DoModal();
    EXPECT_TRUE(s.failures().empty());
  }
}

}  // namespace
