#pragma once
// The driver frame's two code mappings as pure decisions, kept apart from the
// frame so that each table can be read and tested on its own:
// - requests from the core are rewritten in place into driver-level codes;
// - messages from the driver become zero, one or two events for the core,
//   driven by the frame's little state (opened, close reported, last
//   network status).
#include <cstdint>

namespace rdnmap {

// What the frame does to one request before queuing it for the driver.
struct RequestMapping {
  std::int32_t type = 0;         // the type the driver sees
  bool setRc = false;            // rc is overwritten with `rc`
  std::int32_t rc = 0;
  bool setValue1 = false;        // value1 is overwritten with `value1`
  std::int32_t value1 = 0;
  bool closeRequested = false;   // the core asked to close: close reported := true
  bool mapped = false;           // false: passed on unchanged
  bool unexpected = false;       // an open request to a running driver: warning
};

RequestMapping mapRequest(std::int32_t type);

// The frame's state between messages from the driver.
struct FrameState {
  bool opened = false;           // true after the first in-range report
  bool closeReported = false;    // the core saw (or asked for) the close
  std::int32_t lastNetworkStatus = 256;
};

// One event for the core.
struct CoreEvent {
  bool original = false;  // the driver's message itself, retyped; else a new one
  std::int32_t type = 0;
  bool setRc = false;     // a new message always carries rc; a passed one only when set
  std::int32_t rc = 0;
  bool withSection = false;  // the interface's section name goes in the buffer
};

// The events for one message from the driver, in the order they go to the
// core. When one of them is the original message it is the last; when none
// is, the frame deletes the original.
struct EventMapping {
  CoreEvent events[2];
  int count = 0;
  bool newStyle = false;  // not a driver-level code: passed on unchanged
  FrameState state;       // the frame's state afterwards

  bool passesOriginal() const { return count > 0 && events[count - 1].original; }
};

EventMapping mapEvent(const FrameState& state, std::int32_t type, std::int32_t subtype, std::int32_t rc,
                      std::int32_t value1);

}  // namespace rdnmap
