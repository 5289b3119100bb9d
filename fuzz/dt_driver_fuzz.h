#pragma once
// A DataTAC driver with no modem behind it, for the fuzz targets that hand
// its NCL receive path whole SDUs: it lives for the process, its serializer
// runs, and what it posts is dropped.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dtdriver.h"
#include "dtncl.h"
#include "zan/activequeue.h"
#include "zan/packet.h"
#include "zan/serializer.h"

namespace dtfuzz {

struct Rig {
  Rig() {
    events.init(&drop, nullptr, &serializer);
    packets.init(&drop, nullptr, &serializer);
    driver = new DatatacDriver(&serializer, &events, &packets, u"ConnInt1", nullptr);
  }
  static void drop(void*, QueueItem* item, bool) { delete item; }

  // Puts the driver into one of its states (its start action runs and,
  // with no port, writes nothing), then hands it one framed SDU.
  void feed(std::uint16_t state, std::uint8_t sduClass, std::uint16_t tag, const std::uint8_t* body, std::size_t n) {
    std::vector<std::uint8_t> sdu = {sduClass, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
                                     static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag)};
    sdu.insert(sdu.end(), body, body + n);
    Packet frame;
    if (!ncl::EncodeFrame(sdu.data(), sdu.size(), 0, frame)) return;
    SerializerLock g(serializer);
    driver->ChangeState(state);
    driver->ReceiveBytes(frame.data(), static_cast<std::size_t>(frame.length()));
    driver->timeouts().RemoveAll();
  }

  // The states in their numbering: 0 to 41, and the error state.
  static std::uint16_t stateOf(std::uint8_t pick) {
    return pick % 43 == 42 ? dtstate::STE_Error : static_cast<std::uint16_t>(pick % 43);
  }

  Serializer serializer;
  ActiveQueue events, packets;
  DatatacDriver* driver;  // never freed: the process ends with it
};

inline Rig& rig() {
  static Rig* r = new Rig;
  return *r;
}

}  // namespace dtfuzz
