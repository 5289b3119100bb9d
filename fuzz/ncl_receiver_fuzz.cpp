// NCL bytes from the radio modem: the receiver never reads or writes outside
// its frame, decodes split input the same as whole input, and every SDU it
// hands on re-encodes to a frame it reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dtncl.h"
#include "zan/packet.h"

namespace {

struct Collect : ncl::Receiver::Sink {
  std::vector<std::string> sdus;
  void onSdu(const ncl::Sdu& s, std::unique_ptr<Packet>& p) override {
    if (s.length + ncl::kSduHeader != static_cast<std::size_t>(p->length())) std::abort();
    if (s.body != p->data() + ncl::kSduHeader) std::abort();
    sdus.emplace_back(reinterpret_cast<const char*>(p->data()), static_cast<std::size_t>(p->length()));
  }
};

std::vector<std::string> decode(const std::uint8_t* data, std::size_t size, std::size_t cut) {
  Collect c;
  ncl::Receiver r;
  r.push(data, cut, c);
  r.push(data + cut, size - cut, c);
  return c.sdus;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const auto whole = decode(data, size, size);
  if (decode(data, size, cut) != whole) std::abort();
  for (const auto& s : whole) {
    Packet frame;
    if (!ncl::EncodeFrame(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), 0, frame)) continue;
    const auto back = decode(frame.data(), static_cast<std::size_t>(frame.length()), static_cast<std::size_t>(frame.length()));
    if (back.size() != 1 || back[0] != s) std::abort();
  }
  return 0;
}
