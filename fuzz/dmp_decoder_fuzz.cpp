// DMP bytes from the radio modem: the decoder never reads or writes outside
// its frame, keeps its limits, decodes split input the same as whole input,
// and a frame it encodes decodes back to the same data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drpacket.h"
#include "zan/trace.h"

namespace {

struct NullLink : DRLink {
  CTrace tr{"FUZZ"};
  void stopCharacterTimer() override {}
  void startCharacterTimer() override {}
  std::uint16_t SendControl(unsigned char) override { return 0; }
  void HandleControlByte(unsigned char) override {}
  CTrace& trace() override { return tr; }
};

NullLink& link() {
  static NullLink* l = new NullLink;
  return *l;
}

// Every frame that ended, as "good/letter/address/data" texts.
std::vector<std::string> decode(const std::uint8_t* data, std::size_t size, std::size_t cut) {
  std::vector<std::string> out;
  DRPacket p(0);
  auto run = [&](const std::uint8_t* at, int left) {
    while (left > 0) {
      const int rest = p.DoDMPEncoding(link(), at, left);
      if (rest < -1 || rest > left) std::abort();
      if (p.length > dmp::kMaxData || p.addressLength > dmp::kMaxAddress || p.address[dmp::kMaxAddress] != '\0')
        std::abort();
      if (rest < 0) return;
      at += left - rest;
      left = rest;
      if (p.eotSeen) {
        out.push_back(std::string(p.IsGood() ? "G" : "B") + static_cast<char>(p.letter) + p.address + "/" +
                      std::string(reinterpret_cast<const char*>(p.data), p.length));
      }
      p.Reset();
    }
  };
  run(data, static_cast<int>(cut));
  run(data + cut, static_cast<int>(size - cut));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;
  const std::size_t cut = data[0] % size;
  if (decode(data, size, 0) != decode(data, size, cut)) std::abort();

  const int n = static_cast<int>(size < 1024 ? size : 1024);
  DRPacket out(dmp::kTransmitBufferSize);
  out.letter = 'q';
  out.SetAddress("AB");
  const int len = out.Encode(dmp::kTransmitBufferSize, data, n, true);
  if (len < 0) std::abort();
  DRPacket back(0);
  if (back.DoDMPEncoding(link(), out.frame.get(), len) != 0 || !back.IsGood() || back.length != n ||
      std::memcmp(back.data, data, static_cast<std::size_t>(n)) != 0 || std::strcmp(back.address, "AB") != 0)
    std::abort();
  return 0;
}
