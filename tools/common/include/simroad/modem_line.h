#pragma once
// The simulated modem-control lines of a simulator's terminal, as a modem
// that is switched on shows them.
#include <memory>
#include <string>

#include "plat/simline.h"

namespace simroad {

// DSR and CTS up; carrier as asked (a modem on hook has none).
inline std::shared_ptr<plat::SimulatedLine> switchedOnLine(const std::string& slavePath, bool carrier = true) {
  auto line = plat::SimulatedLine::forPath(slavePath);
  line->setDsr(true);
  line->setCts(true);
  line->setCarrier(carrier);
  return line;
}

}  // namespace simroad
