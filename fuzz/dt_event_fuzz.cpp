// Events from the radio modem and data from the gateway behind it, in any
// state of the DataTAC driver: any body never reads outside the SDU.
#include "dt_driver_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  dtfuzz::rig().feed(dtfuzz::Rig::stateOf(data[0]), ncl::CLASS_EVENT, 0, data + 1, size - 1);
  return 0;
}
