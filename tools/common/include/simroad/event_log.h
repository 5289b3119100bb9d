#pragma once
// A simulator's log of what crossed its line: entries kept for tests to read
// and wait on, and handed to an observer (the program prints them) as they
// are made. What an entry is and how it reads stays the simulator's.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace simroad {

template <class Entry>
class EventLog {
 public:
  using Entries = std::vector<Entry>;

  // Without keeping, entries reach the observer only, so a long run of the
  // program does not grow.
  explicit EventLog(bool keep = true) : keep_(keep) {}
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Adds the entries and wakes the waits, then hands each to the observer,
  // without the log's lock held, so the observer may read the log.
  void add(const Entry& e) { add(Entries{e}); }
  void add(Entries batch) {
    if (batch.empty()) return;
    {
      std::lock_guard<std::mutex> g(m_);
      if (keep_) entries_.insert(entries_.end(), batch.begin(), batch.end());
    }
    changed_.notify_all();
    std::lock_guard<std::mutex> o(observerMutex_);
    if (observer_) {
      for (const auto& e : batch) observer_(e);
    }
  }

  Entries entries() const {
    std::lock_guard<std::mutex> g(m_);
    return entries_;
  }

  template <class Match>
  std::size_t countIf(Match match) const {
    std::lock_guard<std::mutex> g(m_);
    return countIn(entries_, match);
  }

  void clear() {
    std::lock_guard<std::mutex> g(m_);
    entries_.clear();
  }

  // Waits until pred holds for the entries, or the time-out (none when
  // negative); pred runs under the log's lock.
  bool waitFor(const std::function<bool(const Entries&)>& pred, int timeoutMs) const {
    std::unique_lock<std::mutex> l(m_);
    return changed_.wait_for(l, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                             [&] { return pred(entries_); });
  }

  // Waits until n entries match, or the time-out.
  template <class Match>
  bool waitForCount(Match match, std::size_t n, int timeoutMs) const {
    return waitFor([&](const Entries& es) { return countIn(es, match) >= n; }, timeoutMs);
  }

  // Called for each entry, one call at a time; it must not wait on the
  // simulator, stop it or set the observer.
  void setObserver(std::function<void(const Entry&)> observer) {
    std::lock_guard<std::mutex> o(observerMutex_);
    observer_ = std::move(observer);
  }

 private:
  template <class Match>
  static std::size_t countIn(const Entries& es, Match& match) {
    std::size_t n = 0;
    for (const auto& e : es) n += match(e) ? 1 : 0;
    return n;
  }

  const bool keep_;
  mutable std::mutex m_;
  mutable std::condition_variable changed_;
  Entries entries_;
  std::mutex observerMutex_;
  std::function<void(const Entry&)> observer_;
};

}  // namespace simroad
