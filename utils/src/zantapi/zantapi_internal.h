#pragma once
// What the modem line's sources share: the process-wide values and the
// trace helper.
#include <atomic>
#include <cstdint>

#include "zan/trace.h"
#include "zan/zantapi.h"

namespace zantapi_detail {

// Command types on the modem line's queue.
constexpr std::int32_t kInitCall = 1025;
constexpr std::int32_t kMakeCall = 1026;
constexpr std::int32_t kAnswerCall = 1027;
constexpr std::int32_t kHangupCall = 1028;

// What WaitForReply and WaitForCallState return besides a reply or 0: the
// wait was given up (the call ended, or another wait took over), or the
// state did not come in time.
constexpr std::int32_t WAITERR_WAITABORTED = 1;
constexpr std::int32_t WAITERR_WAITTIMEDOUT = 2;

// Process-wide values, one set per process.
extern std::atomic<ZanTAPI*> g_currentInstance;
extern std::atomic<std::uint32_t> g_replyTimeoutMs;
extern std::atomic<bool> g_exitRunning;
extern std::atomic<bool> g_reinitRunning;
extern std::atomic<bool> g_replyWaitEnded;
extern std::atomic<bool> g_callStateWaitEnded;

// Named events, in the order of the object's fields.
extern const char* const kEventNames[5];

}  // namespace zantapi_detail

#define ZTRACE(...) m_trace->TraceInfo(ZAN_LOCATION, __VA_ARGS__)
