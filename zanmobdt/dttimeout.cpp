/*
 * Tracks sent frames until each is answered, retried or failed, using a logical clock that a
 * repeating tick advances by kTickMs. Add puts a frame into a free or newly appended Entry with a
 * deadline and starts the tick when the first entry arrives; Remove frees it, records its tag in a
 * small ring of retired tags, and stops the tick and zeroes the clock when none remain. Tick sends
 * entries past their deadline to HandleTimeout, which either resumes a throttled retry or fails
 * the entry. Failing copies the frame, removes the entry and reports to the owner.
 */
#include "dttimeout.h"

#include "zan/lockedtimer.h"
#include "zan/packet.h"
#include "zan/serializer.h"
#include "zan/trace.h"

namespace {
constexpr const char* kDttimeoutLocation = "DT_Timeout";
}

DT_Timeout::DT_Timeout(DTTimeoutOwner& owner, CTrace& trace) : owner_(owner), trace_(trace) {
  chain_.reserve(kPreallocated);
  for (int i = 0; i < kPreallocated; ++i) chain_.push_back(std::make_unique<Entry>());
  tick_.init(true, &lockedTimerCallback<DT_Timeout, &DT_Timeout::Tick>, this, owner_.TimeoutSerializer());
}

DT_Timeout::~DT_Timeout() {
  Shutdown();
  for (auto& e : chain_) e->frame.reset();
}

void DT_Timeout::Shutdown() {
  {
    // A tick callback reads these under the lock; stop() is called outside
    // it, as it may wait for that callback.
    SerializerLock g(*owner_.TimeoutSerializer());
    // Setting these under the lock means a tick already running sees shutdown, and startTick can
    // no longer restart the timer.
    shutdown_ = true;
    ticking_ = false;
  }
  tick_.stop();
}


void DT_Timeout::startTick() {
  if (shutdown_ || ticking_) return;
  ticking_ = true;
  tick_.start(kTickMs);
}

void DT_Timeout::stopTick() {
  if (!ticking_) return;
  ticking_ = false;
  tick_.stop();
}

DT_Timeout::Entry* DT_Timeout::Add(std::unique_ptr<Packet> frame, std::uint16_t tag, std::uint32_t timeoutMs,
                                   DatatacState* state, std::uint16_t retries) {
  if (!frame) return nullptr;
  Entry* slot = nullptr;
  for (auto& e : chain_) {
    if (!e->inUse()) {
      slot = e.get();
      break;
    }
  }
  if (slot == nullptr) {
    chain_.push_back(std::make_unique<Entry>());
    slot = chain_.back().get();
  }
  const bool wasEmpty = outstanding_ == 0;
  // Deadlines restart from zero for each busy period, so a first entry with timeoutMs 3000 gets
  // deadline 3000.
  if (wasEmpty) clock_ = 0;
  slot->frame = std::move(frame);
  slot->tag = tag;
  slot->timeout = timeoutMs;
  slot->deadline = clock_ + timeoutMs;
  slot->retriesDone = 0;
  slot->allowance = retries;
  slot->waitingForThrottle = false;
  slot->state = state;
  ++outstanding_;
  if (wasEmpty) startTick();
  return slot;
}

DT_Timeout::Entry* DT_Timeout::Find(std::uint16_t tag) {
  for (auto& e : chain_) {
    if (e->inUse() && e->tag == tag) return e.get();
  }
  return nullptr;
}

DT_Timeout::Entry* DT_Timeout::OnlyEntry() {
  for (auto& e : chain_) {
    if (e->inUse()) return e.get();
  }
  return nullptr;
}

std::size_t DT_Timeout::indexOf(const Entry* e) const {
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (chain_[i].get() == e) return i;
  }
  // chain_.size() is the not-found result, as no valid index equals it.
  return chain_.size();
}

void DT_Timeout::Remove(Entry* entry) {
  // Null or already free entries are ignored, so a second Remove cannot decrement outstanding_
  // twice.
  if (entry == nullptr || !entry->inUse()) return;
  retired_[retiredNext_] = entry->tag;
  retiredNext_ = (retiredNext_ + 1) % kRetired;
  // retiredUsed_ caps at kRetired, so Retired scans only slots written so far; once full, the
  // oldest tag is overwritten.
  if (retiredUsed_ < kRetired) ++retiredUsed_;
  entry->frame.reset();
  entry->tag = 0;
  entry->retriesDone = 0;
  entry->deadline = 0;
  entry->waitingForThrottle = false;
  entry->state = nullptr;
  if (outstanding_ > 0) --outstanding_;
  if (outstanding_ == 0) {
    stopTick();
    clock_ = 0;
  }
}

bool DT_Timeout::Retired(std::uint16_t tag) const {
  for (std::size_t i = 0; i < retiredUsed_; ++i) {
    if (retired_[i] == tag) return true;
  }
  return false;
}

void DT_Timeout::RemoveAll() {
  for (auto& e : chain_) Remove(e.get());
}

void DT_Timeout::FailAll(const DatatacState* owner) {
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    Entry* e = chain_[i].get();
    // An index loop is used because Fail reports to the owner, whose reaction may Add and grow
    // chain_.
    if (e->inUse() && e->state == owner) Fail(e);
  }
}

void DT_Timeout::Tick() {
  clock_ += kTickMs;
  // The chain as it stands now: entries added by a state reacting to a
  // failure wait for the next tick.
  const std::size_t n = chain_.size();
  // The size is checked again each pass because a failure report can call Add and grow the chain
  // mid-loop.
  for (std::size_t i = 0; i < n && i < chain_.size(); ++i) {
    Entry* e = chain_[i].get();
    // Strict comparison: an entry expires on the first tick where the clock has passed its
    // deadline, not reached it.
    if (e->inUse() && e->deadline < clock_) HandleTimeout(e);
  }
}

void DT_Timeout::Fail(Entry* entry) {
  if (entry == nullptr || !entry->inUse()) return;
  DatatacState* state = entry->state;
  // The frame bytes and state are taken before Remove, which resets the frame and nulls the state.
  const std::vector<std::uint8_t> bytes(entry->frame->data(), entry->frame->data() + entry->frame->length());
  Remove(entry);
  owner_.ReportFailure(state, bytes.data(), bytes.size());
}

void DT_Timeout::HandleTimeout(Entry* entry) {
  if (entry == nullptr) {
    trace_.TraceDetail(kDttimeoutLocation, "HandleTimeout: NULL timeoutlist entry passed in.");
    return;
  }
  if (entry->waitingForThrottle) {
    trace_.TraceDetail(kDttimeoutLocation, "HandleTimeout: Timeout reached for packet %d. Retry logic commencing", entry->tag);
    entry->waitingForThrottle = false;
    HandleRetryLogic(entry, false);
    return;
  }
  // Only entries waiting out throttling get another attempt from a tick; any other expiry fails at
  // once.
  trace_.TraceDetail(kDttimeoutLocation, "HandleTimeout: Timeout reached for packet %d. No retry logic will be used.", entry->tag);
  Fail(entry);
}

void DT_Timeout::HandleRetryLogic(Entry* entry, bool force) {
  if (entry == nullptr || !entry->inUse()) {
    trace_.TraceDetail(kDttimeoutLocation, "HandleRetryLogic: NULL timeoutlist entry passed in.");
    return;
  }
  if (entry->retriesDone < entry->allowance) {
    ++entry->retriesDone;
    // force skips the throttle check and resends immediately, restarting the normal timeout.
    if (force || !owner_.IsThrottled()) {
      entry->deadline = clock_ + entry->timeout;
      trace_.TraceDebug(kDttimeoutLocation, "HandleRetryLogic: Retrying sending packet %d", entry->tag);
      owner_.WriteFrame(entry->frame->data(), static_cast<std::size_t>(entry->frame->length()));
      return;
    }
    trace_.TraceDebug(kDttimeoutLocation,
                      "HandleRetryLogic: for packet %d, but we're still in throttled state.  Continue waiting but this "
                      "counts as a retry attempt",
                      entry->tag);
    // A throttled attempt still uses up a retry: with allowance 1, retriesDone becomes 1, this
    // test fails, and the entry is failed below.
    if (entry->retriesDone < entry->allowance) {
      entry->waitingForThrottle = true;
      entry->deadline = clock_ + owner_.CongestionTimeoutMs();
      return;
    }
  }
  trace_.TraceDetail(kDttimeoutLocation, "HandleRetryLogic: Max retries reached for packet %d", entry->tag);
  Fail(entry);
}
