// The dial-up status window: "RasDialEvent" reaches its driver's dial-up
// callback, WM_NCCREATE is answered 1 and everything else 0.
#include "PrivateIPRasStatusWnd.h"
#include "driver_fixture.h"
#include "plat/message.h"
#include "plat/winconst.h"

namespace {

using piptest::DriverTest;
using piptest::Keys;
using plat::FakeRas;

class RasStatusWndTest : public DriverTest {
 protected:
  // A driver whose dial is under way and stays so until a notification
  // arrives through the window.
  void startDialing() {
    ras.scriptDial({FakeRas::connects(600000)});
    Keys keys = rasKeys();
    keys["RasPhoneNumber"] = "5551234";
    ASSERT_EQ(init(keys), eOK);
    ASSERT_TRUE(ras.waitIdle());
    ASSERT_EQ(driver()->rasState(), CPrivateIPDriver::RasDialing);
  }
  const std::uint32_t rasDialEvent = plat::registerWindowMessage("RasDialEvent");
};

TEST_F(RasStatusWndTest, IsAHiddenWindowOfItsClassAndTitleWhileItLives) {
  startDialing();
  plat::HWND hwnd = 0;
  {
    CPrivateIPRasStatusWnd wnd(driver());
    hwnd = wnd.GetSafeHwnd();
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(plat::findWindow("PrivateIPRasStatusWndClass", "PrivateIPRasStatusWnd"), hwnd);
    EXPECT_EQ(plat::windowThreadId(hwnd), plat::currentThreadId());
  }
  EXPECT_FALSE(plat::isWindow(hwnd));
  EXPECT_EQ(plat::findWindow("PrivateIPRasStatusWndClass", "PrivateIPRasStatusWnd"), 0u);
}

TEST_F(RasStatusWndTest, APostedDialErrorReachesTheDriver) {
  startDialing();
  CPrivateIPRasStatusWnd wnd(driver());
  // A notifier posts: the error and the state as a window notifier passes
  // them.
  ASSERT_TRUE(plat::postMessage(wnd.GetSafeHwnd(), rasDialEvent, plat::RASCS_Authenticate, plat::RAS_ERROR_NO_ANSWER));
  EXPECT_EQ(core.count(eMsg_OpenInterface), 0) << "nothing before the message is served";
  plat::Msg msg;
  while (plat::peekMessage(msg, plat::PM_REMOVE)) plat::dispatchMessage(msg);
  EXPECT_TRUE(env.logged("RasDialCallBack ConnectionState=5 Error=678"));
  ASSERT_EQ(core.count(eMsg_OpenInterface), 1) << "678 is not listed for redial: the start failed";
  EXPECT_EQ(core.last(eMsg_OpenInterface).rc, eErrModemInitFailed);
  EXPECT_EQ(ras.hangUps().size(), 1u) << "the failed dial is hung up";
  EXPECT_EQ(driver()->rasState(), CPrivateIPDriver::RasIdle);
}

TEST_F(RasStatusWndTest, AnswersCreationWithOneAndAllElseWithZero) {
  startDialing();
  CPrivateIPRasStatusWnd wnd(driver());
  const plat::HWND hwnd = wnd.GetSafeHwnd();
  struct Case {
    std::uint32_t message;
    plat::WPARAM wParam;
    plat::LPARAM lParam;
    plat::LRESULT expected;
  } cases[] = {
      {plat::WM_NCCREATE, 0, 0, 1},
      {plat::WM_NULL, 0, 0, 0},
      {plat::WM_CREATE, 0, 0, 0},
      {plat::WM_CLOSE, 0, 0, 0},
      {plat::WM_TIMER, 1, 0, 0},
      {plat::WM_USER, 5, 678, 0},
      {plat::registerWindowMessage("SomeOtherEvent"), 5, 678, 0},
      // A state on the way: the driver only traces it.
      {rasDialEvent, plat::RASCS_ConnectDevice, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(plat::sendMessage(hwnd, c.message, c.wParam, c.lParam), c.expected);
    EXPECT_EQ(CPrivateIPRasStatusWnd::WndProc(hwnd, c.message, c.wParam, c.lParam), c.expected);
  }
  EXPECT_TRUE(env.logged("RasDialCallBack ConnectionState=2 Error=0"));
  EXPECT_FALSE(env.logged("Error=678")) << "only the registered message is a notification";
  EXPECT_EQ(core.count(eMsg_OpenInterface), 0);
  EXPECT_EQ(driver()->rasState(), CPrivateIPDriver::RasDialing);
  EXPECT_TRUE(ras.isOpen(static_cast<plat::HRASCONN>(driver()->rasConnection())));
  // A window that is not one of these reaches no driver.
  EXPECT_EQ(CPrivateIPRasStatusWnd::WndProc(hwnd + 1000, rasDialEvent, plat::RASCS_Authenticate, 678), 0);
  EXPECT_EQ(core.count(eMsg_OpenInterface), 0);
}

}  // namespace
