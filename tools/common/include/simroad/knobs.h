#pragma once
// The fault knobs the simulators share in kind: a setting a test changes
// under the simulator's lock, read by its thread with the next thing it
// handles, and faults that last for the next so many frames. Which faults a
// simulator has, and what each does on its wire, stays the simulator's.
#include <mutex>
#include <utility>

namespace simroad {

// Sets a field under the lock that guards the simulator's settings.
template <class Field, class Value>
void setUnder(std::mutex& m, Field& field, Value&& value) {
  std::lock_guard<std::mutex> g(m);
  field = std::forward<Value>(value);
}

// A fault for the next `left` times: true, and one fewer left, while any
// are left; a count of none or less is off. Under the settings' lock.
inline bool takeOne(int& left) {
  if (left <= 0) return false;
  --left;
  return true;
}

// As takeOne, but a negative count lasts for ever.
inline bool takeOneOrEver(int& left) {
  if (left == 0) return false;
  if (left > 0) --left;
  return true;
}

}  // namespace simroad
