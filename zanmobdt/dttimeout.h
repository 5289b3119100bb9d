#pragma once
// DT_Timeout: the SDUs sent to the modem (or held back while the link is
// throttled) and not yet answered. A one-second tick on the driver's
// serializer expires them, resends the ones waiting for the throttle and
// reports the rest to the state that sent them. The number of entries in
// use is the driver's measure of congestion.
//
// Threads: every call runs on the driver's serializer, under its lock (the
// tick timer's callback takes the lock itself).
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "zan/activetimer.h"
#include "zan/packet.h"

class CTrace;
class DatatacState;
class Serializer;

// What the list needs of its driver.
class DTTimeoutOwner {
 public:
  virtual ~DTTimeoutOwner() = default;
  virtual bool WriteFrame(const std::uint8_t* bytes, std::size_t n) = 0;
  virtual bool IsThrottled() const = 0;
  virtual std::uint32_t CongestionTimeoutMs() const = 0;
  // The SDU was not answered or used up its retries; the entry is already
  // out of the list, its frame bytes are given.
  virtual void ReportFailure(DatatacState* state, const std::uint8_t* bytes, std::size_t n) = 0;
  virtual Serializer* TimeoutSerializer() = 0;
};

class DT_Timeout {
 public:
  static constexpr std::uint32_t kTickMs = 1000;
  static constexpr std::uint16_t kPreallocated = 10;

  struct Entry {
    std::unique_ptr<Packet> frame;  // none: a free entry
    std::uint16_t tag = 0;
    std::uint16_t retriesDone = 0;
    std::uint32_t timeout = 0;
    std::uint32_t deadline = 0;
    std::uint16_t allowance = 0;
    bool waitingForThrottle = false;
    DatatacState* state = nullptr;
    bool inUse() const { return frame != nullptr; }
  };

  DT_Timeout(DTTimeoutOwner& owner, CTrace& trace);
  ~DT_Timeout();
  DT_Timeout(const DT_Timeout&) = delete;
  DT_Timeout& operator=(const DT_Timeout&) = delete;

  Entry* Add(std::unique_ptr<Packet> frame, std::uint16_t tag, std::uint32_t timeoutMs, DatatacState* state,
             std::uint16_t retries);
  Entry* Find(std::uint16_t tag);
  // Clears exactly this entry (no-op for none or a free one).
  void Remove(Entry* entry);
  void RemoveAll();
  // Reports every entry of this state as failed (data SDUs the link gives
  // up on when it closes or starts again), then takes it out.
  void FailAll(const DatatacState* owner);
  Entry* OnlyEntry();
  // True when tag belonged to one of the last kRetired entries taken out
  // (answered, failed or cleared): an answer with it now is a repeat or
  // came too late, and belongs to no other entry.
  bool Retired(std::uint16_t tag) const;
  static constexpr std::size_t kRetired = 32;
  void HandleTimeout(Entry* entry);
  // Takes the entry out, keeping its frame, and reports it to its state:
  // the state may send the next command into the freed slot.
  void Fail(Entry* entry);
  void HandleRetryLogic(Entry* entry, bool force);

  std::uint16_t outstanding() const { return outstanding_; }
  std::size_t entries() const { return chain_.size(); }
  std::uint32_t clock() const { return clock_; }
  bool ticking() const { return ticking_; }
  // Position of an entry in the chain, for tests.
  std::size_t indexOf(const Entry* e) const;

  // One tick (also the timer's work).
  void Tick();
  // Stops the tick for good (teardown).
  void Shutdown();

  // The tick's callback (zan/lockedtimer.h): Tick under the owner's
  // serializer lock, while ticking and not shut down.
  Serializer& clockSerializer() { return *owner_.TimeoutSerializer(); }
  bool clocksClosed() const { return shutdown_ || !ticking_; }

 private:
  void startTick();
  void stopTick();

  DTTimeoutOwner& owner_;
  CTrace& trace_;
  std::vector<std::unique_ptr<Entry>> chain_;  // grows, never shrinks
  std::uint16_t outstanding_ = 0;
  std::array<std::uint16_t, kRetired> retired_{};
  std::size_t retiredNext_ = 0;  // the ring's next slot
  std::size_t retiredUsed_ = 0;  // slots filled so far
  std::uint32_t clock_ = 0;
  bool ticking_ = false;
  bool shutdown_ = false;
  ActiveTimer tick_;
};
