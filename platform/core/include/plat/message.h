#pragma once
// The message queue each thread has: posted messages, messages sent from
// other threads (served while the thread is in a pumping wait), thread and
// window timers, and the quit request.
//
// Pumping waits are msgWaitForMultiple, getMessage, peekMessage and the wait
// of a cross-thread sendMessage: each serves messages sent to the thread's
// windows while it waits, so two threads that send to each other, or a
// thread waiting for another that sends to it, do not dead-lock.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "plat/sync.h"
#include "plat/window.h"
#include "plat/winconst.h"

namespace plat {

struct Msg {
  HWND hwnd = 0;
  std::uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::uint32_t time = 0;  // tick count when posted (or when the timer fired)
};

// Queues a message for the window's thread. hwnd 0 posts to the calling
// thread. False for an unknown window. A shared window of another process
// is reached over its socket (plat/sharedwindow.h).
bool postMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam);
// Queues a window-less message for a thread; false when no such thread.
bool postThreadMessage(std::uint32_t threadId, std::uint32_t msg, WPARAM wParam, LPARAM lParam);

// Calls the window's procedure on its thread and returns its result. On the
// calling thread's own window this is a direct call; otherwise it blocks
// (serving messages sent to this thread) until the owner served it in one of
// its pumping waits. 0 when the window is unknown or is destroyed, or its
// thread ends, before it was served.
LRESULT sendMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam);
// The same with a time-out; nullopt when the message was not served (unknown
// window, window or thread gone, time-out). A message that its target began
// to serve is waited for to the end, since lParam often points at the
// sender's data.
std::optional<LRESULT> sendMessageTimeout(HWND hwnd, std::uint32_t msg, WPARAM wParam,
                                          LPARAM lParam, std::uint32_t timeoutMs);

// Serves pending sent messages, then takes (PM_REMOVE) or reads
// (PM_NOREMOVE) the next message: posted messages first, then the quit
// request (WM_QUIT, wParam the exit code), then a due timer (WM_TIMER,
// wParam the timer id). False when there is none.
bool peekMessage(Msg& msg, std::uint32_t removeFlag);

enum class GetResult { Message, Quit, TimedOut };
// Like peekMessage(PM_REMOVE) but waits for a message; Quit once the quit
// request is taken.
GetResult getMessage(Msg& msg, std::uint32_t timeoutMs = INFINITE);

// For an outer event loop (a screen's) that serves the calling thread's
// queue: a descriptor that becomes readable whenever something arrives for
// the thread (a posted or sent message, the quit request, a timer set, the
// clock changed). The loop clears it (clearQueueEvent), then serves the
// queue until peekMessage finds nothing. Owned by the thread's queue.
int queueEventFd();
void clearQueueEvent();
// Milliseconds until the thread's next timer is due (0: due now); nullopt
// when it has none. On the process clock.
std::optional<std::uint32_t> nextTimerDueIn();

// A message whose parameters own something the receiver frees (a record
// posted to a window): when one is dropped unserved, because its window was
// destroyed or its thread ended, its disposer gets it instead, on the
// thread that dropped it and outside the platform's lock. One disposer per
// message number; null removes it.
using PostedDisposer = void (*)(const Msg& msg);
void setPostedMessageDisposer(std::uint32_t msg, PostedDisposer disposer);

// Calls the procedure of msg.hwnd; for WM_TIMER with a timer procedure, calls
// that procedure, but only for a timer that the calling thread really owns.
// Returns the procedure's result, 0 for no target.
LRESULT dispatchMessage(const Msg& msg);

// Asks the calling thread's message loop to end: getMessage returns Quit
// once the posted messages before it were taken.
void postQuitMessage(int exitCode);

// Waits like waitForMultiple, and also returns WAIT_OBJECT_0 + objects.size()
// when input that wakeMask selects is pending: QS_POSTMESSAGE /
// QS_ALLPOSTMESSAGE for posted messages and the quit request, QS_TIMER for due
// timers. With QS_SENDMESSAGE in the mask, messages sent from other threads
// are served during the wait (they are not input). With waitAll it returns
// WAIT_OBJECT_0 + objects.size() only when all objects are signalled and input
// is pending. An empty object list is allowed.
std::uint32_t msgWaitForMultiple(std::span<Waitable* const> objects, bool waitAll,
                                 std::uint32_t timeoutMs, std::uint32_t wakeMask);

// Timers fire as WM_TIMER through the owning thread's message pump, at most
// one pending per timer; each is re-armed for a full interval when its
// WM_TIMER is taken. They run on the process clock.
using TimerProc = void (*)(HWND hwnd, std::uint32_t msg, std::uintptr_t id, std::uint32_t time);

// A window-less timer of the calling thread. Returns its id (never 0).
std::uintptr_t setThreadTimer(std::uint32_t intervalMs, TimerProc proc);
// Kills a timer of the calling thread. A timer of another thread cannot be
// killed from here: false, and it keeps firing on its own thread.
bool killThreadTimer(std::uintptr_t id);

// A timer of a window, which must belong to the calling thread; setting an
// existing (hwnd, id) again re-arms it. proc may be null: WM_TIMER then goes
// to the window procedure.
bool setWindowTimer(HWND hwnd, std::uintptr_t id, std::uint32_t intervalMs, TimerProc proc);
bool killWindowTimer(HWND hwnd, std::uintptr_t id);

// Registered message numbers: one name (without case) gets one number in
// 0xC000-0xFFFF for the life of the process, the same on every thread;
// names are not shared with other processes. "RasDialEvent" is the number
// the dial-up notifier passes (WM_RASDIALEVENT). 0 for an empty name or when
// every number is taken.
std::uint32_t registerWindowMessage(std::string_view name);

}  // namespace plat
