#pragma once
// The driver's end of the simulator's pseudo-terminal, with the simulator's
// own decoder to read what comes back frame by frame.
#include <optional>

#include "drsim/dmp.h"
#include "zantest/raw_side.h"

namespace drsim_test {

class DriverSide : public zantest::RawSide {
 public:
  using RawSide::RawSide;

  // The next frame or control byte, decoded by the simulator's decoder
  // (tested on its own against hand-written bytes).
  std::optional<drsim::Decoded> next(int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      auto b = read(1, static_cast<int>(std::max<long long>(
                           0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count())));
      if (b.empty()) return std::nullopt;
      if (auto d = dec_.push(b[0])) return d;
    }
  }

 private:
  drsim::Decoder dec_;
};

}  // namespace drsim_test
