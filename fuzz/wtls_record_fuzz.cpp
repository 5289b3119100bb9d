// WTLS datagrams from the gateway: splitting into records never reads past
// the datagram, and a protected fragment is refused or opened without
// touching memory outside it; what is protected opens back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wtlsc/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wtlsc;
  static const Bytes master(20, 0x5A), cr(16, 1), sr(16, 2);
  static DirectionCipher* rx = new DirectionCipher(master, false, cr, sr, 2);
  auto records = splitRecords(View(data, size));
  if (!records) return 0;
  std::size_t total = 0;
  for (const Record& r : *records) {
    total += r.wire.size();
    if (r.wire.data() < data || r.wire.data() + r.wire.size() > data + size) std::abort();
    if (r.protectedRecord()) {
      auto plain = rx->unprotect(r.header, r.sequence, r.fragment);
      if (plain && plain->size() > r.fragment.size()) std::abort();
    }
    // What we protect opens again to the same bytes.
    DirectionCipher tx(master, true, cr, sr, 1), back(master, true, cr, sr, 1);
    const Bytes sealed = tx.protect(r.header, r.sequence, r.fragment);
    auto opened = back.unprotect(r.header, r.sequence, sealed);
    if (!opened || *opened != Bytes(r.fragment.begin(), r.fragment.end())) std::abort();
  }
  if (total != size) std::abort();
  return 0;
}
