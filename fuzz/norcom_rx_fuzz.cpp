// Bytes from a NORCOM modem, in two batches split where the input says: the
// receiver keeps within its buffers and hands on only intact frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "norcomrx.h"

namespace {

struct Sink : norcom::ReceiverSink {
  void onLinkReply(unsigned char r) override {
    if (r != norcom::ACKE && r != norcom::ACKO && r != norcom::NAK) std::abort();
  }
  void onEnq() override {}
  void onBadFrame(norcom::BadFrame) override {}
  void onFrame(std::unique_ptr<norcom::NORCOMPacket> f) override {
    if (f->CheckReceived() != 0) std::abort();
    if (f->GetParameterLength() > norcom::kMaxParameters || f->GetDataLength() > norcom::kDataSize) std::abort();
    if (f->GetDataLength() < 1) std::abort();
    (void)f->FindParameter('I');
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Sink sink;
  norcom::NORCOMReceiver rx(sink);
  const std::size_t cut = data[0] % size;
  rx.feed(data + 1, static_cast<int>(cut));
  rx.feed(data + 1 + cut, static_cast<int>(size - 1 - cut));
  return 0;
}
