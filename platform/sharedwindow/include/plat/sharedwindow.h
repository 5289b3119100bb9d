#pragma once
// Windows that other processes find and send messages to.
//
// A shared window is an ordinary window of the calling thread (messages to
// it within the process take the usual path) that is also registered in the
// runtime folder by class name and title. Its handle is odd (local handles
// are even) and is taken from a counter in the runtime folder, so it is never
// given out again: a stale handle read from a handle block reaches nothing.
//
// findWindow, isWindow, postMessage, sendMessage and sendMessageTimeout
// (plat/window.h, plat/message.h) reach such a window in another process.
// Messages travel over a Unix-domain socket of the receiving thread and
// enter its message queue like local ones; a sent message is served while
// the receiving thread pumps, and the sending thread serves messages sent to
// it while it waits for the reply. Both ends check the peer's credentials:
// only a process of the same user is spoken to.
//
// What crosses: the message number and its two parameters, as numbers.
// WM_COPYDATA (sent only, never posted) carries its block, copied, up to
// kMaxCopyDataBytes; the receiver gets a COPYDATASTRUCT that lives while its
// procedure runs. Any other message below WM_USER except WM_NULL, WM_CLOSE,
// WM_QUIT and WM_COMMAND would carry a pointer or a local handle and is
// refused (post false, send nullopt), as is a message number above 0xFFFF.
//
// The registration lives while the window does: destroying the window, the
// end of its thread or of its process (a crash included) takes it away.
#include <cstdint>
#include <span>
#include <string_view>

#include "plat/window.h"

namespace plat {

struct COPYDATASTRUCT {
  std::uintptr_t dwData = 0;
  std::uint32_t cbData = 0;
  const void* lpData = nullptr;
};

inline constexpr std::uint32_t kMaxCopyDataBytes = 64 * 1024;

// Creates the window on the calling thread and registers it. `accepted`
// lists the messages it takes from other processes: the parameters of a
// message above WM_USER mean what its receiver says they mean, and one that
// it reads as a pointer must not be reachable from outside. Anything else
// from another process is dropped (a send to it is not served). 0 when proc
// is empty, the class name or title is longer than 255 bytes, or the
// runtime folder or the thread's socket cannot be had.
HWND createSharedWindow(WndProc proc, std::string_view className, std::string_view title,
                        std::span<const std::uint32_t> accepted);
// As above; the messages of `onArrival` (of those accepted) that come from
// other processes are served as soon as they arrive, on the thread that
// reads the window's socket, whether or not the window's thread pumps: for
// a procedure that may run on any thread and never waits, so that such a
// message costs no hand-over between threads. They are served one at a
// time, and never after the window is destroyed.
HWND createSharedWindow(WndProc proc, std::string_view className, std::string_view title,
                        std::span<const std::uint32_t> accepted, std::span<const std::uint32_t> onArrival);

// Sends a message to a shared window of another process without waiting
// for it to be served: the receiver serves it as a sent message (a
// WM_COPYDATA block is copied on the way) and answers nothing. False when
// the window is not another process's, the message may not cross, or the
// receiver cannot take it at once (gone, or not keeping up).
bool sendNotifyMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam);

// A descriptor that becomes readable (POLLIN) once the process that
// registered the shared window has ended, a crash included: for a peer that
// must notice the other side going without a word. The caller closes it.
// -1 with errno ESRCH when the window is gone already, EINVAL when it is no
// shared window of another process, EMFILE or ENFILE when no descriptor
// could be had.
int watchWindowProcess(HWND hwnd);

// Whether a message may travel between processes (see above).
bool crossesProcesses(std::uint32_t msg);

// Connections to this process's shared windows that were refused because
// the peer was another user, or spoke something that is not a message.
// Refusals are also reported on standard error: the first at once, and
// those that follow at most once a second, counted in one line. A
// connection that says nothing for a few seconds after it was accepted is
// closed, so silent peers cannot hold the places of those that speak.
std::uint64_t refusedPeerCount();

}  // namespace plat
