// Data indications from the gateway, as pieces of one packet or several:
// the MPAK check and the reassembly keep within the frames and the packet,
// and never hand on more than a packet holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "norcomcontext.h"
#include "zan/packet.h"

namespace {

void onPacket(void*, Packet* p) {
  if (p->length() < 0 || p->length() > Packet::MaxPayload) std::abort();
  delete p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One context for the whole run: never started, so nothing reaches a
  // line and every answer it writes fails quietly.
  static norcom::NORCOMContext* c = [] {
    auto* ctx = new norcom::NORCOMContext();
    ctx->packetCallback = &onPacket;
    ctx->connectionId = "42";
    ctx->connected = true;
    return ctx;
  }();
  // Pieces: a flag byte (bit 0 more, bit 1 odd), a length byte scaled up,
  // then that many bytes of the data part after the marker.
  std::size_t i = 0;
  while (i + 2 <= size) {
    const std::uint8_t flags = data[i];
    std::size_t n = static_cast<std::size_t>(data[i + 1]) * 17;
    i += 2;
    if (n > size - i) n = size - i;
    auto* f = new norcom::NORCOMPacket();
    f->setPrimitive('d');
    f->AppendParameter((flags & 1) != 0 ? "I42;M" : "I42", (flags & 1) != 0 ? 5 : 3);
    if ((flags & 1) != 0) f->MarkMore();
    f->SetFirstDataByte((flags & 2) != 0 ? norcom::DC2 : norcom::STX);
    f->AppendData(data + i, static_cast<int>(n < norcom::kDataSize - 1u ? n : norcom::kDataSize - 1u));
    i += n;
    c->HandleDataIndication(f);
  }
  return 0;
}
