// The client side of the API. The caller's window may be one only its own
// process reaches, so the library keeps a receiving window of its own (a
// shared window on a thread of its own) that the core sends events to; each
// event becomes an ApiEvent record posted to the caller's window. Events are
// taken as they arrive, on the thread that reads the window's socket: going
// through the receiving thread's queue would add a hand-over to every event.
//
// A core that ends without a word (killed, crashed) is noticed through a
// descriptor of its process that the receiving thread watches: the caller's
// window gets a Shutdown event with eErrCoreNotStarted, unless the core had
// announced its shutdown already.
//
// Failures are told apart for the caller: eErrMemoryFailure when this
// process could not get the descriptors a session needs, eErrTimeout when
// the core runs but did not take the request in time (it is busy), and
// eErrCoreNotStarted only when no core is there.
//
// Records are tracked until released. One that can no longer be delivered
// (the caller's window is gone when it arrives, or is destroyed with the
// record still queued) is released by the library: at once when the post
// fails, else at the next eOpenApi or eCloseApi of the window's own thread,
// and at the latest when the process ends.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "plat/message.h"
#include "plat/sharedwindow.h"
#include "plat/thread.h"
#include "plat/winconst.h"
#include "zanapi.h"
#include "zanapi/client.h"
#include "zanapi/descriptors.h"
#include "zanapi/wire.h"

namespace {

namespace wire = zanapi::wire;

// How long a call waits for the core to take its request.
constexpr std::uint32_t kRequestTimeoutMs = 10000;
// The receiving thread's end.
constexpr std::uint32_t kEndThread = plat::WM_USER + 0x2D0;
// To the receiving thread: watch the core's process through the descriptor
// in wParam (which it then owns).
constexpr std::uint32_t kWatchCore = plat::WM_USER + 0x2D1;
// Descriptors a session needs beyond those it holds once open: the core's
// connection for events, a registration file read while sending, and
// another thread's connection with its wake descriptor.
constexpr int kSessionDescriptors = 4;

struct Outstanding {
  plat::HWND window = 0;
  std::uint32_t threadId = 0;  // the window's thread, which alone may sweep it
};

class Client {
 public:
  static Client& get() {
    // Never destroyed: calls may come while the process ends. What it still
    // holds is released by the exit handler.
    static Client* client = [] {
      auto* c = new Client;
      std::atexit([] { Client::get().releaseAll(); });
      return c;
    }();
    return *client;
  }

  eRC open(plat::HWND window, const std::uint32_t* version) {
    if (version == nullptr || *version != kZanApiVersion) return eErrVersion;
    if (window == 0 || !plat::isWindow(window)) return eErrInvalidParameter;
    sweep();
    std::lock_guard lock(callMutex_);
    {
      std::lock_guard g(mutex_);
      if (target_ != 0 && target_ != window) return eErrQueueAlreadyRegistered;
    }
    if (!startReceiver()) return zanapi::descriptorsLeft(kSessionDescriptors) ? eErrFailed : eErrMemoryFailure;
    const plat::HWND core = plat::findWindow(wire::kCoreClass, wire::kCoreTitle);
    if (core == 0) {
      // Finding the core's window takes descriptors too: asked before the
      // receiving window gives its own back.
      const bool fewDescriptors = !zanapi::descriptorsLeft(kSessionDescriptors);
      // Nothing to receive from: the receiving window goes, with its record.
      stopReceiver();
      return fewDescriptors ? eErrMemoryFailure : eErrCoreNotStarted;
    }
    {
      std::lock_guard g(mutex_);
      target_ = window;
      core_ = core;
      shutdownHeard_ = false;
    }
    eRC rc = call(wire::Request{wire::kOpOpenApi, kZanApiVersion, {}, {}}, nullptr);
    if (rc == eOK) {
      rc = watchCore(core);
      if (rc != eOK) call(wire::Request{wire::kOpCloseApi, 0, {}, {}}, nullptr);
    }
    if (rc != eOK) {
      {
        std::lock_guard g(mutex_);
        target_ = 0;
        core_ = 0;
      }
      stopReceiver();
    }
    return rc;
  }

  eRC close() {
    std::lock_guard lock(callMutex_);
    {
      std::lock_guard g(mutex_);
      if (target_ == 0) return eErrNotInitialized;
    }
    call(wire::Request{wire::kOpCloseApi, 0, {}, {}}, nullptr);
    {
      std::lock_guard g(mutex_);
      target_ = 0;
      core_ = 0;
    }
    stopReceiver();
    sweep();
    return eOK;
  }

  // A request of a registered client. A text longer than the core takes is
  // refused here, before anything is sent.
  eRC request(wire::Request r, std::uint32_t* handle = nullptr) {
    for (const auto& t : r.texts) {
      if (t.size() > wire::kMaxTextChars) return eErrInvalidParameter;
    }
    std::lock_guard lock(callMutex_);
    {
      std::lock_guard g(mutex_);
      if (target_ == 0) return eErrNotInitialized;
    }
    return call(std::move(r), handle);
  }

  // A question that needs no registration.
  eRC activeInterface(std::uint32_t* active) {
    if (active == nullptr) return eErrInvalidParameter;
    const plat::HWND core = plat::findWindow(wire::kCoreClass, wire::kCoreTitle);
    if (core == 0) return zanapi::descriptorsLeft(kSessionDescriptors) ? eErrCoreNotStarted : eErrMemoryFailure;
    std::uint32_t value = 0;
    const eRC rc = send(core, 0, wire::Request{wire::kOpActiveInterface, 0, {}, {}}, &value);
    if (rc == eOK && value != 0) *active = value;
    return rc;
  }

  eRC free(ApiEvent* event) {
    if (event == nullptr) return eErrInvalidParameter;
    {
      std::lock_guard g(mutex_);
      if (records_.erase(event) == 0) return eErrInvalidParameter;  // not ours, or released already
    }
    ::operator delete(event);
    return eOK;
  }

  std::size_t outstanding() {
    std::lock_guard g(mutex_);
    return records_.size();
  }

 private:
  Client() = default;

  bool startReceiver() {
    std::lock_guard g(mutex_);
    if (thread_) return receiver_ != 0;
    auto ready = std::make_shared<plat::Event>(plat::Event::ManualReset);
    auto window = std::make_shared<plat::HWND>(0);
    thread_ = plat::Thread::start([this, ready, window]() -> std::uint32_t {
      // The loop waits on the queue's descriptor: without one, no window.
      if (plat::queueEventFd() < 0) {
        ready->set();
        return 1;
      }
      const std::uint32_t accepted[] = {plat::WM_COPYDATA};
      const std::string title = "zanapi " + std::to_string(::getpid());
      *window = plat::createSharedWindow(
          [this](plat::HWND, std::uint32_t msg, plat::WPARAM, plat::LPARAM l) -> plat::LRESULT {
            if (msg != plat::WM_COPYDATA || l == 0) return 0;
            const auto* cds = reinterpret_cast<const plat::COPYDATASTRUCT*>(l);
            return deliver(cds->lpData, cds->cbData) ? 1 : 0;
          },
          wire::kClientClass, title, accepted, accepted);
      ready->set();
      if (*window == 0) return 1;
      receive();
      plat::destroyWindow(*window);
      return 0;
    });
    if (!thread_) return false;
    plat::Waitable* w = ready.get();
    plat::waitForSingle(*w, plat::INFINITE);
    receiver_ = *window;
    if (receiver_ == 0) {
      plat::postThreadMessage(thread_->id(), kEndThread, 0, 0);
      thread_.reset();
    }
    return receiver_ != 0;
  }

  // The receiving thread's loop: its messages, and the end of the core's
  // process once it is watched. Waits on descriptors only, never on the
  // process clock, so a test's manual clock does not hold it.
  void receive() {
    int watch = -1;
    plat::HWND watched = 0;
    for (;;) {
      plat::clearQueueEvent();
      plat::Msg m;
      bool end = false;
      while (!end && plat::peekMessage(m, plat::PM_REMOVE)) {
        if (m.hwnd == 0 && (m.message == kEndThread || m.message == plat::WM_QUIT)) {
          end = true;
        } else if (m.hwnd == 0 && m.message == kWatchCore) {
          if (watch >= 0) ::close(watch);
          watch = static_cast<int>(m.wParam);
          watched = static_cast<plat::HWND>(m.lParam);
        } else {
          plat::dispatchMessage(m);
        }
      }
      if (end) break;
      pollfd fds[2] = {{plat::queueEventFd(), POLLIN, 0}, {watch, POLLIN, 0}};
      if (::poll(fds, watch >= 0 ? 2 : 1, -1) <= 0) continue;
      if (watch >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ::close(watch);
        watch = -1;
        coreGone(watched);
      }
    }
    if (watch >= 0) ::close(watch);
  }

  // Has the receiving thread watch the core's process. eOK also when the
  // core is in this process (there is nothing to watch).
  eRC watchCore(plat::HWND core) {
    const int fd = plat::watchWindowProcess(core);
    const int error = errno;
    if (fd < 0 && error == ESRCH) return eErrCoreNotStarted;
    if (fd < 0 && (error == EMFILE || error == ENFILE)) return eErrMemoryFailure;
    if (!zanapi::descriptorsLeft(kSessionDescriptors)) {
      if (fd >= 0) ::close(fd);
      return eErrMemoryFailure;
    }
    if (fd < 0) return eOK;
    std::uint32_t thread = 0;
    {
      std::lock_guard g(mutex_);
      thread = thread_ ? thread_->id() : 0;
    }
    if (thread == 0 ||
        !plat::postThreadMessage(thread, kWatchCore, static_cast<plat::WPARAM>(fd), static_cast<plat::LPARAM>(core))) {
      ::close(fd);
      return eErrFailed;
    }
    return eOK;
  }

  // The core's process ended: the caller hears it as a shutdown, unless the
  // core said so itself, or the caller moved on to another core meanwhile.
  void coreGone(plat::HWND core) {
    {
      std::lock_guard g(mutex_);
      if (core_ != core || shutdownHeard_) return;
      core_ = 0;
    }
    wire::Event e;
    e.code = eMsg_Shutdown;
    e.result = eErrCoreNotStarted;
    deliverEvent(e);
  }

  void stopReceiver() {
    std::unique_ptr<plat::Thread> thread;
    {
      std::lock_guard g(mutex_);
      thread = std::move(thread_);
      receiver_ = 0;
    }
    if (thread) plat::postThreadMessage(thread->id(), kEndThread, 0, 0);
    thread.reset();  // waits for it
  }

  // One event from the core: a record for the caller's window.
  bool deliver(const void* data, std::size_t size) {
    const auto event = wire::decodeEvent(data, size);
    return event && deliverEvent(*event);
  }

  bool deliverEvent(const wire::Event& e) {
    const wire::Event* event = &e;
    // Two zero bytes beyond the data, so a caller that reads a prompt as a
    // terminated string stops inside the record.
    const std::size_t bytes = offsetof(ApiEvent, data) + event->data.size() + 2;
    auto* record = static_cast<ApiEvent*>(::operator new(bytes < sizeof(ApiEvent) ? sizeof(ApiEvent) : bytes));
    std::memset(record, 0, bytes < sizeof(ApiEvent) ? sizeof(ApiEvent) : bytes);
    record->code = event->code;
    record->result = event->result;
    record->value1 = event->value1;
    record->value2 = event->value2;
    record->dataLength = static_cast<std::uint32_t>(event->data.size());
    if (!event->data.empty()) std::memcpy(record->data, event->data.data(), event->data.size());

    std::lock_guard g(mutex_);
    if (target_ == 0 || !plat::isWindow(target_)) {
      ::operator delete(record);
      return false;
    }
    if (event->code == eMsg_Shutdown) shutdownHeard_ = true;
    records_[record] = Outstanding{target_, plat::windowThreadId(target_)};
    if (!plat::postMessage(target_, WM_API_EVENT, 0, reinterpret_cast<plat::LPARAM>(record))) {
      records_.erase(record);
      ::operator delete(record);
      return false;
    }
    return true;
  }

  // Releases the records whose window is gone, of windows that belonged to
  // the calling thread: no other thread can be handling them.
  void sweep() {
    const std::uint32_t me = plat::currentThreadId();
    std::lock_guard g(mutex_);
    for (auto it = records_.begin(); it != records_.end();) {
      if (it->second.threadId == me && !plat::isWindow(it->second.window)) {
        ::operator delete(it->first);
        it = records_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void releaseAll() {
    std::lock_guard g(mutex_);
    if (!records_.empty() && std::getenv("ZANAPI_REPORT_OUTSTANDING") != nullptr) {
      std::fprintf(stderr, "zanapi: %zu event records outstanding at exit\n", records_.size());
    }
    for (auto& [record, o] : records_) ::operator delete(record);
    records_.clear();
  }

  eRC call(wire::Request r, std::uint32_t* handle) {
    plat::HWND core = 0;
    plat::HWND receiver = 0;
    {
      std::lock_guard g(mutex_);
      core = core_;
      receiver = receiver_;
    }
    if (core == 0) return eErrCoreNotStarted;
    return send(core, receiver, r, handle);
  }

  static eRC send(plat::HWND core, plat::HWND receiver, const wire::Request& r, std::uint32_t* handle) {
    const auto block = wire::encode(r);
    plat::COPYDATASTRUCT cds;
    cds.dwData = r.op;
    cds.cbData = static_cast<std::uint32_t>(block.size());
    cds.lpData = block.data();
    if (block.size() > plat::kMaxCopyDataBytes) return eErrInvalidParameter;
    const auto answer = plat::sendMessageTimeout(core, plat::WM_COPYDATA, receiver,
                                                 reinterpret_cast<plat::LPARAM>(&cds), kRequestTimeoutMs);
    if (!answer) {
      // Reaching the core takes a connection; a core that is there and did
      // not take the request in time is busy, not absent.
      if (!zanapi::descriptorsLeft(kSessionDescriptors)) return eErrMemoryFailure;
      return plat::isWindow(core) ? eErrTimeout : eErrCoreNotStarted;
    }
    if (handle != nullptr) *handle = wire::answerHandle(*answer);
    return static_cast<eRC>(wire::answerRc(*answer));
  }

  std::mutex callMutex_;  // one call at a time; taken before mutex_
  std::mutex mutex_;
  plat::HWND target_ = 0;
  plat::HWND core_ = 0;
  plat::HWND receiver_ = 0;
  bool shutdownHeard_ = false;  // the core announced its shutdown to this registration
  std::unique_ptr<plat::Thread> thread_;
  std::unordered_map<ApiEvent*, Outstanding> records_;
};

std::u16string text(const char16_t* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

wire::Request withTexts(std::uint32_t op, std::initializer_list<const char16_t*> texts) {
  wire::Request r;
  r.op = op;
  for (const char16_t* t : texts) {
    r.texts.push_back(text(t));
    r.present.push_back(t != nullptr);
  }
  return r;
}

}  // namespace

namespace zanapi {
std::size_t outstandingRecords() { return Client::get().outstanding(); }
}  // namespace zanapi

eRC eOpenApi(plat::HWND window, const std::uint32_t* version) { return Client::get().open(window, version); }

eRC eCloseApi() { return Client::get().close(); }

eRC eGetConnectionInfo() { return Client::get().request(wire::Request{wire::kOpConnectionInfo, 0, {}, {}}); }

eRC eOpenInterface(const char16_t* section, const char16_t* dialString, std::uint32_t* handle) {
  if (section == nullptr || handle == nullptr) return eErrInvalidParameter;
  return Client::get().request(withTexts(wire::kOpOpenInterface, {section, dialString}), handle);
}

eRC eGetNetworkCapabilities(std::uint32_t handle) {
  return Client::get().request(wire::Request{wire::kOpCapabilities, handle, {}, {}});
}

eRC eGetSignalStrength(std::uint32_t handle) {
  return Client::get().request(wire::Request{wire::kOpSignalStrength, handle, {}, {}});
}

eRC eSendRedialMessage(std::uint32_t handle) {
  return Client::get().request(wire::Request{wire::kOpRedial, handle, {}, {}});
}

eRC eLogon(const char16_t* connection, const char16_t* accountId, const char16_t* password,
           const char16_t* organisationUnit) {
  return Client::get().request(withTexts(wire::kOpLogon, {connection, accountId, password, organisationUnit}));
}

eRC eLogoff() { return Client::get().request(wire::Request{wire::kOpLogoff, 0, {}, {}}); }

eRC eAuthenticate(const char16_t* first, const char16_t* second) {
  return Client::get().request(withTexts(wire::kOpAuthenticate, {first, second}));
}

eRC eChangePassword(const char16_t* currentPassword, const char16_t* newPassword) {
  return Client::get().request(withTexts(wire::kOpChangePassword, {currentPassword, newPassword}));
}

eRC eShutdown() { return Client::get().request(wire::Request{wire::kOpShutdown, 0, {}, {}}); }

eRC eFreeEventMemory(ApiEvent* event) { return Client::get().free(event); }

eRC eGetActiveInterface(std::uint32_t* active) { return Client::get().activeInterface(active); }
