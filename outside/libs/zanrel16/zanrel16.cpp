// The stand-in for the 16-bit library whose RELEASE routine the I/O-control
// device has called at application time. It records each call (the bytes
// of its arguments and the thread it ran on) for tests to read back.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct Call {
  std::vector<std::uint8_t> args;
  std::int64_t thread;
};

std::mutex g_lock;
std::vector<Call> g_calls;

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t RELEASE(const void* args, std::uint32_t argBytes) {
  const auto* b = static_cast<const std::uint8_t*>(args);
  std::lock_guard<std::mutex> g(g_lock);
  g_calls.push_back({std::vector<std::uint8_t>(b, b + (b ? argBytes : 0)), static_cast<std::int64_t>(::syscall(SYS_gettid))});
  return 0;
}

// For tests: the number of RELEASE calls so far.
extern "C" __attribute__((visibility("default"))) std::uint32_t zanrel16CallCount() {
  std::lock_guard<std::mutex> g(g_lock);
  return static_cast<std::uint32_t>(g_calls.size());
}

// For tests: call i's argument bytes (up to size of them into args, their
// count into *argBytes) and the kernel's id of the thread it ran on.
extern "C" __attribute__((visibility("default"))) bool zanrel16Call(std::uint32_t i, std::uint8_t* args,
                                                                     std::uint32_t size, std::uint32_t* argBytes,
                                                                     std::int64_t* thread) {
  std::lock_guard<std::mutex> g(g_lock);
  if (i >= g_calls.size()) return false;
  const Call& c = g_calls[i];
  std::memcpy(args, c.args.data(), c.args.size() < size ? c.args.size() : size);
  *argBytes = static_cast<std::uint32_t>(c.args.size());
  *thread = c.thread;
  return true;
}
