#pragma once
// The events the core owes its clients, delivered by a few threads of their
// own so that the worker never waits on a client: a client takes its events
// one at a time and in order, while other clients take theirs at once.
//
// A client is always served by the same lane (thread), so the core keeps one
// connection per client, as a single sender would. A delivery that fails for
// want of descriptors is not dropped: the client waits, its lane serves the
// other clients meanwhile, and the event is tried again until it goes, the
// client is forgotten, or the outbox is closing and its last wait is over.
//
// Lock order: a lane's mutex is taken alone; the callbacks run without it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/types.h"
#include "zanapi/wire.h"

namespace zansvc {

class Outbox {
 public:
  enum class Result { Delivered, Gone, NoDescriptor };
  // Delivers one event to one client (on a lane's thread).
  using Deliver = std::function<Result(plat::HWND client, const zanapi::wire::Event& e)>;
  // The client did not take an event: it is given up (on a lane's thread).
  using Gone = std::function<void(plat::HWND client)>;
  // A line for the trace: an event that waits for a descriptor, or one given
  // up at exit.
  using Note = std::function<void(const std::string& line)>;

  // How long a delivery short of descriptors waits before it tries again.
  static constexpr std::uint32_t kRetryMs = 50;

  Outbox(std::size_t lanes, Deliver deliver, Gone gone, Note note);
  // Delivers what is still queued, each client waiting for descriptors at
  // most drainMs from now, then ends the lanes.
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  void post(plat::HWND client, zanapi::wire::Event e);
  // What is still queued for the client is dropped (it closed its
  // registration); an event under way ends as it ends.
  void forget(plat::HWND client);
  // Nothing queued or under way for the client.
  bool idle(plat::HWND client);
  // How long the destructor lets deliveries wait for descriptors.
  void setDrainTime(std::uint32_t ms) { drainMs_ = ms; }

 private:
  struct Queue {
    std::deque<zanapi::wire::Event> events;
    std::uint64_t retryAt = 0;  // while short of descriptors: not before this
    bool waiting = false;       // the wait was noted
  };
  struct Lane {
    std::mutex mu;
    std::condition_variable cv;
    std::map<plat::HWND, Queue> queues;
    plat::HWND current = 0;  // the client whose event is under way
    plat::HWND last = 0;     // served last: the next turn is another's
    bool closing = false;
    std::uint64_t drainEnd = 0;
    std::thread thread;
  };

  Lane& laneOf(plat::HWND client);
  void run(Lane& lane);

  Deliver deliver_;
  Gone gone_;
  Note note_;
  std::uint32_t drainMs_ = 5000;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace zansvc
