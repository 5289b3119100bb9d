#pragma once
// Fixture of the client API's tests with real processes: the core runs as
// the zansvc program (with the sample driver), the test process is a client
// through the zanapi library, and the command-line client is another.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "coretest.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "zanapi.h"
#include "zanapi/client.h"
#include "zanapi/readers.h"
#include "zanapi/wire.h"
#include "zansvc/accounts.h"

namespace apitest {

// What a client took from one event record, through the bounded readers.
struct Got {
  std::int32_t code = 0;
  std::int32_t result = 0;
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
  std::optional<std::int32_t> state;
  std::u16string name;
  std::string text;
  bool signal = false;
};

// A client window on a thread of its own that pumps its messages, reads
// every record as the product's callers do and releases it.
class ClientWindow {
 public:
  ClientWindow() {
    plat::Event ready(plat::Event::ManualReset);
    thread_ = plat::Thread::start([this, &ready]() -> std::uint32_t {
      window_ = plat::createWindow([this](plat::HWND, std::uint32_t msg, plat::WPARAM, plat::LPARAM l) {
        if (msg == WM_API_EVENT && l != 0) take(reinterpret_cast<ApiEvent*>(l));
        return plat::LRESULT{0};
      });
      ready.set();
      plat::Msg m;
      while (plat::getMessage(m) == plat::GetResult::Message) plat::dispatchMessage(m);
      plat::destroyWindow(window_);
      // Events the core sent while the quit was on its way are still queued
      // for the window: read and released here, as a caller that ends its
      // thread must, since no later call of this thread releases them.
      while (plat::peekMessage(m, plat::PM_REMOVE)) {
        if (m.message == WM_API_EVENT && m.lParam != 0) take(reinterpret_cast<ApiEvent*>(m.lParam));
      }
      return 0;
    });
    plat::waitForSingle(ready, plat::INFINITE);
  }
  ~ClientWindow() {
    plat::postThreadMessage(thread_->id(), plat::WM_QUIT, 0, 0);
    thread_.reset();
  }
  plat::HWND window() const { return window_; }

  // The next event of that code (earlier ones of other codes stay).
  std::optional<Got> waitFor(std::int32_t code, std::uint32_t timeoutMs = coretest::kWaitMs) {
    std::unique_lock lock(mutex_);
    std::optional<Got> got;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->code == code) {
          got = *it;
          events_.erase(it);
          return true;
        }
      }
      return false;
    });
    return got;
  }
  // Every code received so far and not taken, in order.
  std::vector<std::int32_t> codes() {
    std::lock_guard lock(mutex_);
    std::vector<std::int32_t> out;
    for (const auto& e : events_) out.push_back(e.code);
    return out;
  }

 private:
  void take(ApiEvent* e) {
    Got g;
    g.code = e->code;
    g.result = e->result;
    g.value1 = e->value1;
    g.value2 = e->value2;
    g.state = zanapi::readState(e);
    g.name = zanapi::connectionName(e);
    g.text = zanapi::ansiText(e);
    g.signal = zanapi::signalStrengthAvailable(e);
    EXPECT_EQ(eFreeEventMemory(e), eOK);
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(g));
    }
    changed_.notify_all();
  }

  std::unique_ptr<plat::Thread> thread_;
  plat::HWND window_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Got> events_;
};

class ApiTest : public coretest::ProgramTest {
 protected:
  static constexpr const char* kPassword = "s3cret";

  void SetUp() override {
    ProgramTest::SetUp();
    writeIni("[Product]\r\nVersion=1\r\n[ZANDOR]\r\nCurrentConnection=Office\r\n"
             "[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt1\r\n"
             "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\nSampleScript=318/309\r\n");
    zansvc::Accounts accounts;
    accounts.put("alice", "Sales", kPassword, false, zansvc::Account::Challenge::None);
    accounts.put("bob", "Sales", kPassword, true, zansvc::Account::Challenge::None);
    accounts.put("pat", "Sales", kPassword, false, zansvc::Account::Challenge::Prompt);
    std::string error;
    ASSERT_TRUE(accounts.save(&error)) << error;
  }

  void TearDown() override {
    eCloseApi();
    if (core_pid_ > 0) {
      spawn({"/exit"}, dir_ + "/exit.out");
      waitExit(core_pid_);
    }
    EXPECT_EQ(zanapi::outstandingRecords(), 0u);
    ProgramTest::TearDown();
  }

  // Starts the core program and waits until it serves the API.
  void startCore(const std::vector<std::string>& args = {"/run"}) {
    core_pid_ = spawn(args, dir_ + "/core.out", "/dev/null", dir_ + "/core.err");
    ASSERT_GT(core_pid_, 0);
    // Served once a question that needs no registration is answered.
    for (std::uint32_t i = 0; i < coretest::kWaitMs / 10; ++i) {
      std::uint32_t active = 0;
      if (eGetActiveInterface(&active) == eOK) return;
      plat::sleep(10);
    }
    FAIL() << "the core does not serve the API: " << read(dir_ + "/core.err");
  }
  // Waits for the core to end; its exit status.
  int coreExit() {
    const int status = waitExit(core_pid_);
    core_pid_ = -1;
    return status;
  }

  // Registers the client and opens the interface; the handle.
  std::uint32_t openAndConnect(ClientWindow& client) {
    const std::uint32_t version = kZanApiVersion;
    EXPECT_EQ(eOpenApi(client.window(), &version), eOK);
    std::uint32_t handle = 0;
    EXPECT_EQ(eOpenInterface(u"ConnInt1", nullptr, &handle), eOK);
    EXPECT_NE(handle, 0u);
    const auto opened = client.waitFor(eMsg_OpenInterface);
    EXPECT_TRUE(opened && opened->result == eOK);
    return handle;
  }

  std::optional<Got> logon(ClientWindow& client, const char16_t* account, const char16_t* password) {
    EXPECT_EQ(eLogon(u"Office", account, password, u"Sales"), eOK);
    return client.waitFor(eMsg_Logon);
  }

  pid_t core_pid_ = -1;
};

}  // namespace apitest
