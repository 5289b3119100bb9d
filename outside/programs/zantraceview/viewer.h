#pragma once
// The trace viewer's window: a read-only text of the trace log that follows
// the file on a timer, keeping the newest kKeepBytes of it.
#include <cstdint>
#include <memory>
#include <string>

#include "follower.h"
#include "plat/ui.h"

namespace zantraceview {

inline constexpr int IDC_TRACE_TEXT = 100;
inline constexpr std::uint32_t kPollMs = 500;
inline constexpr std::size_t kKeepBytes = 256 * 1024;

class TraceViewer {
 public:
  // The window over the log file (shown); 0 from window() when it could
  // not be made. The window ends the thread's message loop when closed.
  explicit TraceViewer(const std::string& logPath, std::uint32_t pollMs = kPollMs);
  ~TraceViewer();
  TraceViewer(const TraceViewer&) = delete;
  TraceViewer& operator=(const TraceViewer&) = delete;

  plat::HWND window() const { return hwnd_; }
  // Reads what the log gained and shows it; what the timer does.
  void refresh();
  std::string text() const;

 private:
  plat::LRESULT proc(plat::HWND dlg, std::uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam);

  LogFollower follower_;
  std::string shown_;
  plat::HWND hwnd_ = 0;
};

}  // namespace zantraceview
