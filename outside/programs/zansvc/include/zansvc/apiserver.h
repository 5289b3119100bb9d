#pragma once
// The client API as the core serves it. Requests arrive at the core's main
// window as WM_COPYDATA from the clients' receiving windows (zanapi/wire.h)
// and are served where they arrive (the thread that reads the window's
// socket, or the window's thread for a client in this process): there they
// are only checked and queued, the calls that must return something at once
// are answered, and the capabilities' fixed answer is sent without waiting
// for the client when nothing is queued before it. One worker thread of the server then
// runs the queue in order: it opens and closes the one interface, checks
// logons against the accounts file, and hands every event for the
// registered clients to the outbox (zansvc/outbox.h), whose lanes deliver
// them without holding the worker up. Driver events reach the same queue
// from the driver's threads.
//
// Lock order: the server's mutex, then the interface mutex is never taken
// while holding it; the interface mutex is held while calling the driver
// (RDNExit included), and the driver's threads take only the server's
// mutex (to queue what they report). An outbox lane's mutex may be taken
// under the server's mutex; the lanes call back (a client given up) with
// no lock held.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plat/sharedwindow.h"
#include "plat/thread.h"
#include "zansvc/accounts.h"
#include "zansvc/core.h"
#include "zansvc/outbox.h"
#include "zanapi/wire.h"

namespace zansvc {

class ApiServer {
 public:
  using Printer = std::function<void(const std::string&)>;

  // Serves the core's window; the printer (optional) gets a line for each
  // thing the driver reports and for each interface opened; the tracer
  // (optional) gets the problems the trace should keep.
  ApiServer(Core& core, Printer printer = {}, Printer tracer = {});
  // Closes the interface (asking the driver first) and ends the worker; a
  // request or report still queued then is dropped, and counted in a line
  // to the printer.
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // Opens an interface from the core itself, as a client's eOpenInterface
  // does: the RDNInit result, or nullopt with *error set when the driver
  // cannot be loaded or an interface is open already.
  std::optional<eRC> openInterface(const std::u16string& section, std::string* error);
  // Hands a packet to the open interface; false when none is open or the
  // driver refused it.
  bool sendPacket(std::string_view bytes);
  enum class OpenState { None, Opening, Open, Failed };
  // Waits until the interface is open or failed; Open when it was open at
  // some time since the open began (it may have been lost again since).
  OpenState waitUntilOpen(std::uint32_t timeoutMs);
  // Waits until a client logged on.
  bool waitForLogon(std::uint32_t timeoutMs);
  // The packets received since keepPackets(), in order. A core that only
  // serves its clients keeps none: a long run would grow by every packet.
  std::vector<std::string> receivedPackets() const;
  void keepPackets();
  // The packets received in all.
  std::uint64_t packetCount() const;
  // Waits until n packets arrived in all, the link ended or the time passed;
  // true when they did.
  bool waitForPackets(std::size_t n, std::uint32_t timeoutMs);
  // True once the driver closed the interface, or asked to be closed and no
  // redial follows.
  bool linkEnded() const;
  // Why the last start failed, as the driver told it; empty when none did.
  std::string lastFailure() const;
  // Closes the interface in order; true when the driver confirmed, or none
  // was open.
  bool closeInterface();


 private:
  struct Work {
    enum class Kind { Request, Driver, OpenLocal, CloseLocal, Stop } kind = Kind::Request;
    plat::HWND client = 0;
    zanapi::wire::Request request;
    Seen seen;
    std::uint64_t generation = 0;  // of the interface that reported
    // Local work: runs on the worker with true, or with false when the
    // worker ends first.
    std::function<void(bool run)> done;
  };

  plat::LRESULT onCopyData(plat::WPARAM sender, const plat::COPYDATASTRUCT& cds);
  void queue(Work work);
  void workerLoop();
  void handleRequest(plat::HWND client, const zanapi::wire::Request& r);
  void handleLogon(plat::HWND client, const zanapi::wire::Request& r);
  void handleAuthenticate(plat::HWND client, const zanapi::wire::Request& r);
  void handleChangePassword(plat::HWND client, const zanapi::wire::Request& r);
  void handleDriver(const Seen& seen);
  void sendTo(plat::HWND client, const zanapi::wire::Event& e);
  void answerSignalAskers(const zanapi::wire::Event& e);
  // forgetQueued: drop what the outbox still holds for it (not when the
  // outbox itself gave the client up).
  void dropClient(plat::HWND client, const char* why, bool forgetQueued = true);
  zanapi::wire::Event logonEvent(std::int32_t result) const;
  void broadcast(const zanapi::wire::Event& e);
  void dropDeadClients();
  // Worker only.
  std::optional<eRC> startInterface(std::string* error);
  bool stopInterface();
  void setOpenState(OpenState state);
  void lineLost();
  void nextRedial();
  void redialTick();
  void giveUp();
  void loggedOn(std::int32_t code);
  void challenge(std::int32_t code, std::int32_t result, std::string_view text);

  Outbox::Result deliver(plat::HWND client, const zanapi::wire::Event& e);

  Core& core_;
  Printer printer_;
  Printer tracer_;

  // Shared with the window's thread, the driver's threads and the program.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Work> work_;
  bool working_ = false;  // the worker runs an item taken from work_
  std::set<plat::HWND> clients_;
  std::set<plat::HWND> signalAskers_;  // waiting for the driver's 297
  bool stopping_ = false;
  bool shutDown_ = false;
  std::uint32_t handle_ = 0;  // the interface's handle, 0: none
  std::uint32_t nextHandle_ = 1;
  OpenState openState_ = OpenState::None;
  bool reachedOpen_ = false;  // open at some time since the last open began
  bool loggedOn_ = false;
  bool linkEnded_ = false;
  std::string lastFailure_;
  std::vector<std::string> packets_;
  bool keepPackets_ = false;
  std::uint64_t packetCount_ = 0;
  std::size_t dropped_ = 0;

  // The interface, reached by the worker and by sendPacket.
  std::mutex ifaceMutex_;
  std::unique_ptr<Interface> iface_;

  // The worker's own state.
  std::uint64_t generation_ = 0;
  std::u16string section_;
  std::u16string extra_;
  bool hasExtra_ = false;
  std::u16string connection_;          // of the session logged on
  std::u16string pendingConnection_;   // of the logon under way
  Accounts accounts_;
  std::optional<Account> pending_;  // the account of a logon under way
  enum class Stage { None, MustChange, Prompt, Password, Challenge } stage_ = Stage::None;
  std::string challenge_;
  enum class Redial { Idle, Waiting, Dialing } redial_ = Redial::Idle;
  std::uint32_t redialAttempt_ = 0;
  std::uint32_t redialLimit_ = 0;
  std::uint32_t redialSeconds_ = 0;
  std::uint64_t redialDue_ = 0;

  bool startShortOfDescriptors_ = false;  // the last start failed for want of descriptors
  bool sweepShort_ = false;               // the last look for gone clients lacked descriptors

  std::unique_ptr<plat::Thread> worker_;
  // Ends after the worker: it delivers what the worker's last steps owe.
  std::unique_ptr<Outbox> outbox_;
};

}  // namespace zansvc
