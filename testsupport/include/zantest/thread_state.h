#pragma once
// Whether another thread of this process is parked in a wait: the event a
// test waits for before it lets a blocked call go on, instead of sleeping
// for a while and hoping the other thread got there.
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace zantest {

// The calling thread's kernel id, for threadWaits.
inline pid_t currentThreadTid() { return ::gettid(); }

// True while thread tid of this process sleeps in the kernel (state S or D
// in /proc): blocked on a lock, an event, a join or a read.
inline bool threadWaits(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The state follows the parenthesised command name, which may hold spaces.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'S' || state == 'D';
}

}  // namespace zantest
