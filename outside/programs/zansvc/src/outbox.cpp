/*
 * Delivers events to client windows on a fixed set of lanes, each with its own thread, mutex,
 * condition variable and per-client queues. post picks a lane from the handle and appends to that
 * client's queue. run serves one front event at a time, round-robin across clients, and calls
 * deliver_ with the lock released. NoDescriptor schedules a retry; other failures drop the
 * client's queue. The destructor sets a drain deadline and joins every lane thread.
 */
#include "zansvc/outbox.h"

#include <chrono>
#include <cstdio>

namespace zansvc {

namespace {

// Descriptors come back in real time, whatever clock the process runs on.
std::uint64_t realMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string clientName(plat::HWND client) {
  char handle[16];
  // For example, handle 0x2a gives "0000002a".
  std::snprintf(handle, sizeof handle, "%08x", static_cast<unsigned>(client));
  return handle;
}

}  // namespace

Outbox::Outbox(std::size_t lanes, Deliver deliver, Gone gone, Note note)
    : deliver_(std::move(deliver)), gone_(std::move(gone)), note_(std::move(note)) {
  // With zero lanes, laneOf would take a modulo by zero, so there is always at least one lane.
  if (lanes == 0) lanes = 1;
  for (std::size_t i = 0; i < lanes; ++i) {
    lanes_.push_back(std::make_unique<Lane>());
    Lane& lane = *lanes_.back();
    // The thread keeps a reference to its Lane. This holds because each Lane sits behind a
    // unique_ptr and does not move when lanes_ grows.
    lane.thread = std::thread([this, &lane] { run(lane); });
  }
}

Outbox::~Outbox() {
  // One deadline is shared by all lanes. A lane's thread stops once nothing is due and its queues
  // are empty or this time has passed.
  const std::uint64_t end = realMs() + drainMs_;
  for (auto& lane : lanes_) {
    {
      std::lock_guard lock(lane->mu);
      lane->closing = true;
      lane->drainEnd = end;
    }
    lane->cv.notify_all();
  }
  for (auto& lane : lanes_) lane->thread.join();
}

// Shared handles are odd: the bit above the lowest tells lanes apart.
Outbox::Lane& Outbox::laneOf(plat::HWND client) { return *lanes_[(client >> 1) % lanes_.size()]; }

void Outbox::post(plat::HWND client, zanapi::wire::Event e) {
  Lane& lane = laneOf(client);
  {
    std::lock_guard lock(lane.mu);
    lane.queues[client].events.push_back(std::move(e));
  }
  lane.cv.notify_all();
}

void Outbox::forget(plat::HWND client) {
  Lane& lane = laneOf(client);
  std::lock_guard lock(lane.mu);
  lane.queues.erase(client);
}

bool Outbox::idle(plat::HWND client) {
  Lane& lane = laneOf(client);
  std::lock_guard lock(lane.mu);
  // This is false while the client's event is inside deliver_, even if forget has already erased
  // its queue.
  return lane.current != client && lane.queues.find(client) == lane.queues.end();
}

void Outbox::run(Lane& lane) {
  std::unique_lock lock(lane.mu);
  for (;;) {
    // The next client whose turn it is: after the one served last, so that
    // one with many events does not hold the others up.
    const std::uint64_t now = realMs();
    plat::HWND next = 0;
    std::uint64_t soonest = UINT64_MAX;
    auto consider = [&](auto from, auto to) {
      for (auto it = from; it != to && next == 0; ++it) {
        if (it->second.retryAt <= now) {
          next = it->first;
        } else {
          soonest = std::min(soonest, it->second.retryAt);
        }
      }
    };
    // The scan takes clients after last first, then wraps to the start up to and including last.
    // The first one whose retry time has come wins.
    consider(lane.queues.upper_bound(lane.last), lane.queues.end());
    consider(lane.queues.begin(), lane.queues.upper_bound(lane.last));
    if (next == 0) {
      if (lane.closing && (lane.queues.empty() || now >= lane.drainEnd)) break;
      if (soonest == UINT64_MAX) {
        lane.cv.wait(lock);
      } else {
        // The thread wakes at the earliest retry time, or sooner on a post or close notification.
        lane.cv.wait_for(lock, std::chrono::milliseconds(soonest - now));
      }
      continue;
    }
    Queue& queue = lane.queues[next];
    // The event is copied because forget may erase this queue while the lock is released for
    // delivery.
    const zanapi::wire::Event event = queue.events.front();
    lane.current = next;
    lane.last = next;
    lock.unlock();
    const Result result = deliver_(next, event);
    lock.lock();
    lane.current = 0;
    auto it = lane.queues.find(next);
    if (it == lane.queues.end()) continue;  // forgotten meanwhile
    if (result == Result::Delivered) {
      it->second.events.pop_front();
      it->second.retryAt = 0;
      it->second.waiting = false;
      if (it->second.events.empty()) lane.queues.erase(it);
    } else if (result == Result::NoDescriptor && !(lane.closing && realMs() >= lane.drainEnd)) {
      it->second.retryAt = realMs() + kRetryMs;
      // The waiting flag makes the note appear once per stretch of failed retries; a Delivered
      // result clears it.
      if (!it->second.waiting) {
        it->second.waiting = true;
        lock.unlock();
        if (note_) {
          note_("event " + std::to_string(event.code) + " for client window " + clientName(next) +
                " waits for a descriptor");
        }
        lock.lock();
      }
    } else {
      // This branch is reached on Gone, on any other failure, and on NoDescriptor once closing has
      // passed the drain deadline. Every event queued for the client is dropped.
      const std::size_t lost = it->second.events.size();
      lane.queues.erase(it);
      lock.unlock();
      if (result == Result::Gone) {
        gone_(next);
      } else if (note_) {
        note_(std::to_string(lost) + " events for client window " + clientName(next) +
              " not sent: the core is closing and has no descriptor left");
      }
      lock.lock();
    }
  }
}

}  // namespace zansvc
