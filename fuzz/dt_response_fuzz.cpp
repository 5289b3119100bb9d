// Responses from the radio modem, as each state of the DataTAC driver reads
// them: any body, with any tag, never reads outside the SDU.
#include "dt_driver_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint16_t tag = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
  dtfuzz::rig().feed(dtfuzz::Rig::stateOf(data[0]), ncl::CLASS_RESP, tag, data + 3, size - 3);
  return 0;
}
