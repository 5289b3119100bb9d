#include "statemachine.h"

#include "plat/clock.h"
#include "zan/serializer.h"
#include "zan/trace.h"

void StateMachine::init(Serializer* serializer, CTrace* trace, const char* location, std::string instance,
                        const Actions& actions, void* context) {
  serializer_ = serializer;
  trace_ = trace;
  location_ = location;
  instance_ = std::move(instance);
  actions_ = actions;
  context_ = context;
  timer_.init(false, &StateMachine::onTimer, this, serializer);
}

void StateMachine::change(int to, std::uint32_t timerMs, const char* cause) {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  // First: whatever follows (the log, the entry action) may change state
  // again, and the old state's wait must be over by then.
  stopTimer();
  const int from = state_;
  state_ = to;
  if (cause != nullptr) {
    trace_->TraceDebug(location_, "%s: %s %s -> %s (%s)", instance_.c_str(), label_, actions_.name(context_, from),
                       actions_.name(context_, to), cause);
  } else {
    trace_->TraceDebug(location_, "%s: %s %s -> %s", instance_.c_str(), label_, actions_.name(context_, from),
                       actions_.name(context_, to));
  }
  if (timerMs > 0) startTimer(timerMs);
  if (actions_.enter != nullptr) actions_.enter(context_, to);
}

void StateMachine::startTimer(std::uint32_t ms) {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  if (stopped_.load()) return;
  timerArmed_ = true;
  deadline_ = plat::tickCount() + ms;
  timer_.start(ms);
}

void StateMachine::stopTimer() {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  if (!timerArmed_) return;
  timerArmed_ = false;
  timer_.stop();
}

void StateMachine::stop() {
  stopped_.store(true);
  if (serializer_ != nullptr) timer_.stop();
}

void StateMachine::onTimer(void* context) {
  auto* m = static_cast<StateMachine*>(context);
  SerializerLock g(*m->serializer_);
  if (m->stopped_.load() || !m->timerArmed_) return;
  // An expiry that fired before the wait now armed was started (it waited
  // for the lock while a thread holding it started a new wait) is not this
  // wait's: the new wait's own expiry comes at its deadline.
  if (static_cast<std::int32_t>(plat::tickCount() - m->deadline_) < 0) return;
  m->timerArmed_ = false;
  if (m->actions_.timeout != nullptr) m->actions_.timeout(m->context_, m->state_);
}
