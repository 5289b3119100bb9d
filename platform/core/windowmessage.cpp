// Registered window message numbers.
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "plat/message.h"
#include "plat/winconst.h"
#include "plat/types.h"

namespace plat {

namespace {

constexpr std::uint32_t kFirst = 0xC000;
constexpr std::uint32_t kLast = 0xFFFF;

struct Registry {
  std::mutex lock;
  std::map<std::string, std::uint32_t> byName;  // names folded to lower case
  std::set<std::uint32_t> taken;
  std::uint32_t next = kFirst;

  Registry() {
    // The dial-up notifier's number is fixed; its name must give that number.
    byName[asciiLower("RasDialEvent")] = WM_RASDIALEVENT;
    taken.insert(WM_RASDIALEVENT);
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::uint32_t registerWindowMessage(std::string_view name) {
  if (name.empty()) return 0;
  Registry& r = registry();
  const std::string key = asciiLower(name);
  std::lock_guard g(r.lock);
  if (auto it = r.byName.find(key); it != r.byName.end()) return it->second;
  while (r.next <= kLast && r.taken.count(r.next)) ++r.next;
  if (r.next > kLast) return 0;
  const std::uint32_t id = r.next++;
  r.taken.insert(id);
  r.byName.emplace(key, id);
  return id;
}

}  // namespace plat
