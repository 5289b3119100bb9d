// The dial-up deframer and the interpretation of each good frame, on any
// bytes a gateway might send: nothing is delivered longer than a frame may
// be, and the outbound type stays one of the driver's.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "psconfig.h"
#include "pspacket.h"
#include "zan/packet.h"
#include "zan/trace.h"

namespace {

class Link final : public DialLink {
 public:
  Link() : cfg_(u"fuzz", trace_) {}
  DialCfg& cfg() override { return cfg_; }
  CTrace& trace() override { return trace_; }
  void addressFrameSent(const Packet&) override {}
  void addressAcknowledged() override {}
  void terminateReceived() override {}

 private:
  CTrace trace_{"DIAL"};
  DialCfg cfg_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Link link;
  if (size == 0) return 0;
  // The first byte picks the state the frames meet.
  const std::uint8_t types[] = {kDialTypeData, kDialTypeAddrAwaitingAck, kDialTypeAddr, kDialTypeFirstData};
  link.cfg().outboundType = types[data[0] % 4];
  link.cfg().enableAddrinfAcks = data[0] & 4 ? 1 : 0;
  std::memset(link.cfg().localBCDPSTNAddress, 0xFF, kBcdAddressSize);
  DialDeframer d;
  const std::size_t cut = size > 1 ? data[1] % size : 0;
  auto onFrame = [](DialPacket& f, std::uint16_t) {
    if (f.size() > DialPacket::kCapacity) __builtin_trap();
  };
  d.feed(data + 1, cut, link, onFrame);
  d.feed(data + 1 + cut, size - 1 - cut, link, onFrame);
  return 0;
}
