#pragma once
// The wall clock: seconds since 1970 (UTC). Certificates are judged by it,
// so tests set it to any moment instead of waiting for one.
#include <cstdint>

namespace plat {

std::int64_t unixTime();

// While one exists, unixTime() reads its value; they nest.
class FixedWallClock {
 public:
  explicit FixedWallClock(std::int64_t unixSeconds);
  ~FixedWallClock();
  FixedWallClock(const FixedWallClock&) = delete;
  FixedWallClock& operator=(const FixedWallClock&) = delete;
  void set(std::int64_t unixSeconds);

 private:
  bool previousFixed_;
  std::int64_t previous_;
};

}  // namespace plat
