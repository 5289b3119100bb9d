// The outside installer library "zanins32.dll" of the Windows 9x setup,
// simulated: its InstallZANDevice records each call and succeeds; a test
// reads the calls back through ZanIns32Calls.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::string g_calls;  // guarded by g_mutex: one line per call

}  // namespace

// 0 is success.
extern "C" __attribute__((visibility("default"))) int InstallZANDevice(const char* deviceName, const char* text,
                                                                      int flag) {
  std::lock_guard lock(g_mutex);
  g_calls += std::string("InstallZANDevice(\"") + (deviceName ? deviceName : "(null)") + "\", \"" +
             (text ? text : "(null)") + "\", " + std::to_string(flag) + ")\n";
  return 0;
}

// The calls so far, one line each, into buffer (terminated when it fits);
// returns the bytes they need without the terminator.
extern "C" __attribute__((visibility("default"))) std::uint32_t ZanIns32Calls(char* buffer, std::uint32_t size) {
  std::lock_guard lock(g_mutex);
  if (buffer != nullptr && size > g_calls.size()) std::memcpy(buffer, g_calls.c_str(), g_calls.size() + 1);
  return static_cast<std::uint32_t>(g_calls.size());
}
