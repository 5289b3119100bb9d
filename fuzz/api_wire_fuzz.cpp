// The client API's blocks from another process: requests as the core reads
// them, events as the client reads them, and the readers over the record
// an event becomes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "zanapi/readers.h"
#include "zanapi/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto r = zanapi::wire::decodeRequest(data, size)) {
    const auto again = zanapi::wire::encode(*r);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) __builtin_trap();
  }
  if (const auto e = zanapi::wire::decodeEvent(data, size)) {
    // The record exactly as long as its data, as the readers must cope.
    std::vector<std::uint8_t> bytes(offsetof(ApiEvent, data) + e->data.size());
    auto* record = reinterpret_cast<ApiEvent*>(bytes.data());
    record->code = e->code;
    record->dataLength = static_cast<std::uint32_t>(e->data.size());
    if (!e->data.empty()) std::memcpy(bytes.data() + offsetof(ApiEvent, data), e->data.data(), e->data.size());
    char16_t wide[33];
    char ansi[33];
    zanapi::copyWideText(record, zanapi::kConnectionNameOffset, wide, 33);
    zanapi::copyAnsiText(record, ansi, 33);
    (void)zanapi::readState(record);
    (void)zanapi::signalStrengthAvailable(record);
    (void)zanapi::connectionName(record);
    (void)zanapi::ansiText(record);
  }
  return 0;
}
