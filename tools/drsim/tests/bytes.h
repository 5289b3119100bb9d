#pragma once
// Byte strings written as lists of numbers in the simulator's tests.
#include <cstdint>
#include <initializer_list>

#include "drsim/dmp.h"

namespace drsim_test {

inline drsim::Bytes B(std::initializer_list<int> v) {
  drsim::Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

}  // namespace drsim_test
