#pragma once
// A timer that always lives on the host program's main window thread (the
// window given to SetMainWindow). From any other thread its start and stop
// are posted to that window as StartMessage and StopMessage and waited for.
#include <cstdint>

#include "plat/sync.h"
#include "plat/window.h"
#include "zan/export.h"
#include "zan/timer.h"

class ZAN_EXPORT ThreadedTimer : public Timer {
 public:
  static constexpr std::uint32_t StartMessage = 1990;
  static constexpr std::uint32_t StopMessage = 1991;
  // How long a cross-thread start or stop waits for the main thread.
  static constexpr std::uint32_t MainThreadWaitMs = 5000;

  ThreadedTimer();
  ~ThreadedTimer() override;

  // From another thread: true only when the main thread served the request
  // within the wait and it succeeded there. A request not served in time is
  // withdrawn, so a late message changes nothing.
  bool Start(std::uint32_t ms, bool periodic, TimerCallback callback, void* argument) override;
  bool Stop() override;

  // Run on the main thread when the host serves the two messages.
  bool TimerThreadStart();
  bool TimerThreadStop();

  // For the host's main window procedure: serves StartMessage / StopMessage
  // for the timer in lParam, but only for a timer that still exists and
  // still waits for that request. Returns true when msg was one of the two.
  static bool HandleHostMessage(std::uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam);

 private:
  bool postAndWait(std::uint32_t msg);

  plat::Event served_{plat::Event::ManualReset, true};
  std::uint32_t pending_ = 0;  // the request a thread waits for; under the live lock
  bool result_ = false;
};
