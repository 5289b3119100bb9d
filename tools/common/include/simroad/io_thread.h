#pragma once
// The thread a simulator serves its terminal on, and what wakes it. The
// thread sleeps in poll() on the terminal and on an event descriptor that
// other threads write to when they leave it a command or want it to end;
// commands wait in a queue of the simulator's own type. What the thread
// does with the terminal (its wire format, its faults, its time-outs) stays
// the simulator's.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "simroad/pty.h"

namespace simroad {

// How long a loop waits before it looks again at a terminal that nobody
// holds open.
constexpr int kHangupRecheckMs = 20;

class IoThread {
 public:
  IoThread() = default;
  // Ends the thread, then closes the wake-up descriptor.
  ~IoThread() {
    stop();
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  // Runs `loop` on a thread of its own; false (with the reason in *error)
  // when the wake-up descriptor or the thread could not be had.
  bool start(std::function<void()> loop, std::string* error) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
      if (error) *error = errnoText("eventfd");
      return false;
    }
    try {
      thread_ = std::thread(std::move(loop));
    } catch (const std::exception& e) {
      if (error) *error = std::string("thread: ") + e.what();
      return false;
    }
    return true;
  }

  // Asks the loop to end, wakes it and waits for it. Once, however many
  // callers: two joins of one thread are undefined.
  void stop() {
    std::lock_guard<std::mutex> once(stopMutex_);
    quit_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
  }

  // Whether the loop is to end: it looks at each turn.
  bool quitting() const { return quit_.load(); }

  void wake() {
    if (wakeFd_ < 0) return;
    std::uint64_t one = 1;
    // A full counter already means "wake up".
    [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
  }

  struct Ready {
    bool failed = false;  // poll failed (not interrupted): the loop ends
    bool woken = false;   // a wake-up came (and was taken)
    short revents = 0;    // what poll reported for the terminal
  };

  // Sleeps until the terminal has one of `events`, a wake-up comes, or
  // timeoutMs passed (-1: no limit). A negative fd is not watched.
  Ready wait(int fd, short events, int timeoutMs) {
    pollfd p[2] = {{wakeFd_, POLLIN, 0}, {fd, events, 0}};
    Ready r;
    waiting_.store(true);
    const int n = ::poll(p, 2, timeoutMs);
    waiting_.store(false);
    if (n < 0 && errno != EINTR) {
      r.failed = true;
      return r;
    }
    if ((p[0].revents & POLLIN) != 0) {
      drain();
      r.woken = true;
    }
    r.revents = p[1].revents;
    return r;
  }

  // With nobody on the other side poll reports a hang-up at once: instead
  // of spinning, the loop rests until a wake-up or the recheck time.
  void restAfterHangup() {
    pollfd w{wakeFd_, POLLIN, 0};
    waiting_.store(true);
    const int n = ::poll(&w, 1, kHangupRecheckMs);
    waiting_.store(false);
    if (n > 0) drain();
  }

  // Whether the thread sleeps in wait or restAfterHangup: with nothing left
  // to read and no command waiting, the simulator has answered everything.
  bool waiting() const { return waiting_.load(); }

  // Whether the thread sleeps with nothing to read on fd. The terminal is
  // asked first: a read the thread has just taken then shows as the thread
  // at work, not as an empty terminal beside a sleeping thread.
  bool restingOn(int fd) const { return !readable(fd) && waiting(); }

 private:
  void drain() {
    std::uint64_t v;
    [[maybe_unused]] ssize_t r = ::read(wakeFd_, &v, sizeof v);
  }

  int wakeFd_ = -1;
  std::thread thread_;
  std::mutex stopMutex_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> waiting_{false};
};

// Commands other threads leave for the loop, taken in the order given.
template <class Command>
class CommandQueue {
 public:
  explicit CommandQueue(IoThread& io) : io_(io) {}

  void post(Command c) {
    {
      std::lock_guard<std::mutex> g(m_);
      queue_.push_back(std::move(c));
    }
    io_.wake();
  }
  // Everything posted so far, for the loop to carry out.
  std::deque<Command> take() {
    std::deque<Command> out;
    std::lock_guard<std::mutex> g(m_);
    out.swap(queue_);
    return out;
  }
  bool empty() const {
    std::lock_guard<std::mutex> g(m_);
    return queue_.empty();
  }

 private:
  IoThread& io_;
  mutable std::mutex m_;
  std::deque<Command> queue_;
};

}  // namespace simroad
