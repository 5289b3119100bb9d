#pragma once
// The frame's side of a driver under test: what the driver posted to the
// two queues the frame gives DriverInit, kept for the test to read, and a
// probe that shows the serializer has run everything activated before it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "zan/activequeue.h"
#include "zan/controlmessage.h"
#include "zan/packet.h"
#include "zan/serializer.h"
#include "zantest/eventually.h"

namespace zantest {

struct Event {
  std::int32_t type, subtype, rc, v1, v2;
  std::vector<unsigned char> buffer;
};

// The queues' handlers take this recorder as their context. A driver's
// fixture may derive from it to add queries but no data members, so the
// context pointer stays the recorder's own.
struct PostedRecorder {
  std::mutex m;
  std::vector<Event> events;
  std::vector<std::string> packets;
  // What came on the packet queue without a packet.
  std::vector<Event> packetQueueRecords;

  static Event eventOf(const ControlMessage& msg) {
    Event e{msg.getMsgType(), msg.getMsgSubtype(), msg.getrc(), msg.getValue1(), msg.getValue2(), {}};
    if (msg.getPtr() != nullptr) e.buffer.assign(msg.getPtr(), msg.getPtr() + msg.getPtrSize());
    return e;
  }
  static void onEvent(void* ctx, QueueItem* item, bool aged) {
    auto* self = static_cast<PostedRecorder*>(ctx);
    auto* msg = dynamic_cast<ControlMessage*>(item);
    if (!aged && msg != nullptr) {
      Event e = eventOf(*msg);
      std::lock_guard<std::mutex> g(self->m);
      self->events.push_back(std::move(e));
    }
    delete item;
  }
  static void onPacket(void* ctx, QueueItem* item, bool aged) {
    auto* self = static_cast<PostedRecorder*>(ctx);
    auto* msg = dynamic_cast<ControlMessage*>(item);
    if (!aged && msg != nullptr) {
      std::lock_guard<std::mutex> g(self->m);
      if (Packet* p = msg->getPacket()) {
        self->packets.emplace_back(reinterpret_cast<const char*>(p->data()), static_cast<std::size_t>(p->length()));
      } else {
        self->packetQueueRecords.push_back(eventOf(*msg));
      }
    }
    delete item;
  }
  // A negative subtype matches every subtype.
  std::vector<Event> all(std::int32_t type, std::int32_t subtype = -1) {
    std::lock_guard<std::mutex> g(m);
    std::vector<Event> out;
    for (const auto& e : events) {
      if (e.type == type && (subtype < 0 || e.subtype == subtype)) out.push_back(e);
    }
    return out;
  }
  std::size_t count(std::int32_t type, std::int32_t subtype = -1) { return all(type, subtype).size(); }
  std::vector<std::string> packetList() {
    std::lock_guard<std::mutex> g(m);
    return packets;
  }
};

// Runs once on the serializer: everything activated before it has run.
struct Probe : ActiveObject {
  std::atomic<int> runs{0};
  void handler() override {
    clearActivated();
    ++runs;
  }
  // Every handler activated before has run, and what those activated: the
  // probe runs behind them twice, each run awaited in real time; false when
  // one did not come within the bound.
  bool drain() {
    for (int round = 0; round < 2; ++round) {
      const int before = runs.load();
      activate();
      if (!eventually([&] { return runs.load() > before; })) return false;
    }
    return true;
  }
};

// What the core hands a driver: a packet on its data queue, a request (with
// its first value) on its control queue.
inline void putPacket(ActiveQueue& data, const std::string& payload) {
  auto* p = new Packet(reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size()));
  data.putLast(new ControlMessage(p));
}
inline void putRequest(ActiveQueue& control, std::int32_t type, std::int32_t value1 = 0) {
  auto* msg = new ControlMessage(static_cast<eMsg>(type));
  msg->setValue1(value1);
  control.putLast(msg);
}

}  // namespace zantest
