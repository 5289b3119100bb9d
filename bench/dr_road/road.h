#pragma once
// The DataRadio road the benchmark measures: install folder, registry,
// runtime folder, serial provider line and simulator, a core and a
// connected DataRadio interface; made once and kept for all the road's
// benchmarks (the start-up takes seconds).
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drsim/simulator.h"
#include "measure.h"
#include "zansvc/core.h"
#include "zantest/temp_dir.h"

namespace drroad {

// One simulator event as the simulator's observer saw it.
struct SimEvent {
  drsim::LogEntry::Kind kind;
  char letter;
  std::uint8_t byte;
  SteadyClock::time_point at;
};

// The install folder, registry, runtime folder, serial provider line and
// simulator, a core and a connected DataRadio interface; made once and
// kept for all the road's benchmarks (the start-up takes seconds).
class Road {
 public:
  bool open(std::string* error);
  ~Road();

  // One packet out and its echo back; false when it does not come back
  // or comes back changed.
  bool roundTrip(const std::string& data) {
    std::size_t want;
    {
      std::lock_guard<std::mutex> g(m_);
      want = packets_ + 1;
    }
    if (!iface_->sendPacket(std::string_view(data))) return false;
    std::unique_lock<std::mutex> g(m_);
    return changed_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return packets_ >= want; }) && !mismatch_;
  }

  void expect(const std::string& data) {
    std::lock_guard<std::mutex> g(m_);
    expected_ = data;
  }
  void recordTimeline(bool on) {
    std::lock_guard<std::mutex> g(m_);
    recording_ = on;
    simEvents_.clear();
    packetTimes_.clear();
  }
  std::vector<SimEvent> simEvents() {
    std::lock_guard<std::mutex> g(m_);
    return simEvents_;
  }
  std::vector<SteadyClock::time_point> packetTimes() {
    std::lock_guard<std::mutex> g(m_);
    return packetTimes_;
  }
  // The simulator's thread (known once it logged something: the start-up).
  pid_t simThread() const { return simTid_.load(); }

 private:
  // On the driver's thread that calls the core.
  void onSeen(const zansvc::Seen& s) {
    if (s.kind != zansvc::Seen::Kind::Packet) return;
    const auto now = SteadyClock::now();
    {
      std::lock_guard<std::mutex> g(m_);
      ++packets_;
      if (s.data.size() != expected_.size() || std::memcmp(s.data.data(), expected_.data(), expected_.size()) != 0)
        mismatch_ = true;
      if (recording_) packetTimes_.push_back(now);
    }
    changed_.notify_all();
  }
  // On the simulator's thread, once a step's answers went out.
  void onSimEvent(const drsim::LogEntry& e) {
    const auto now = SteadyClock::now();
    if (simTid_.load() == 0) simTid_ = ::gettid();
    std::lock_guard<std::mutex> g(m_);
    if (recording_) simEvents_.push_back({e.kind, static_cast<char>(e.frame.letter), e.byte, now});
  }

  zantest::TempDir dir_;
  std::string install_;
  std::unique_ptr<drsim::Simulator> sim_;
  std::unique_ptr<zansvc::Core> core_;
  std::unique_ptr<zansvc::Interface> iface_;

  std::mutex m_;
  std::condition_variable changed_;
  std::size_t packets_ = 0;
  bool mismatch_ = false;
  std::string expected_;
  bool recording_ = false;
  std::vector<SimEvent> simEvents_;
  std::vector<SteadyClock::time_point> packetTimes_;
  std::atomic<pid_t> simTid_{0};
};

// The road, opened on first use; null (with roadError()) when it could
// not be opened.
Road* road();
const std::string& roadError();
// An orderly close before the process ends.
void closeRoad();

}  // namespace drroad
