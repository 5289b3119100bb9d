// Received MPAKs: the reading keeps within the bytes and names a header that
// fits in them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mpak.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t protocol = data[0] & 1 ? 147 : 0;
  const auto r = mpak::readReceived(data + 1, size - 1, protocol);
  if (r.valid && (size - 1 < mpak::kMinRx || size - 1 > mpak::kMaxRx)) std::abort();
  if (r.userData && r.headerLength >= size - 1) std::abort();
  if (r.traffic < 0 || r.traffic > 7) std::abort();
  mpak::StatusInputs in;
  in.modemStatus = data[0] & 3;
  in.coverage = true;
  const int s = mpak::networkStatus(in);
  if (s < 0 || s > 3) std::abort();
  return 0;
}
