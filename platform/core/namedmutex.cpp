#include "plat/namedmutex.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <unordered_map>

#include "plat/winconst.h"

namespace plat {
namespace {

pthread_mutex_t* mutexOf(SharedMemory& shm) { return static_cast<pthread_mutex_t*>(shm.data()); }

// How often the calling thread owns each named mutex. Checked before an
// unlock, because unlocking a mutex the thread does not own is an error the
// sanitizers rightly report, even though the pthread call refuses it.
thread_local std::unordered_map<std::string, int> t_owned;

void initMutex(void* p) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(static_cast<pthread_mutex_t*>(p), &attr);
  pthread_mutexattr_destroy(&attr);
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::open(std::string_view name, DWORD* error) {
  return open(ObjectPlace{}, name, error);
}

std::unique_ptr<NamedMutex> NamedMutex::open(const ObjectPlace& place, std::string_view name, DWORD* error) {
  std::string shmName = "mutex:";
  shmName += name;
  auto shm = SharedMemory::open(place, shmName, sizeof(pthread_mutex_t), error, initMutex);
  if (!shm) return nullptr;
  // Two places may hold mutexes of one name; this thread's count of each
  // is its own.
  std::string key = place.folder.empty() ? std::string(name) : place.folder + "/" + place.prefix + std::string(name);
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(shm), std::move(key)));
}

NamedMutex::~NamedMutex() {
  // A robust mutex stays on its owner's list of held mutexes; unmapping it
  // while held would leave that list pointing into nothing.
  auto it = t_owned.find(name_);
  int mine = it == t_owned.end() ? 0 : it->second;
  for (int n = std::min(held_.load(), mine); n > 0; --n) release();
}

DWORD NamedMutex::wait(DWORD timeoutMs) {
  pthread_mutex_t* m = mutexOf(*shm_);
  int rc = 0;
  // Every wait polls, the endless one too. A blocking lock sleeps until a
  // release wakes it, and a waiter woken by a release that is killed before
  // it takes the mutex swallows that one wake-up: the others would sleep on
  // until someone else happens to contend. Polling cannot miss a release or
  // a death. (A timed robust lock that finds its owner dead is not seen as a
  // lock by the thread sanitizer either; a try-lock is.)
  const bool endless = timeoutMs == INFINITE;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(endless ? 0 : timeoutMs);
  auto pause = std::chrono::microseconds(20);
  while ((rc = pthread_mutex_trylock(m)) == EBUSY) {
    if (!endless && std::chrono::steady_clock::now() >= deadline) {
      rc = ETIMEDOUT;
      break;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(1)) pause *= 2;
  }
  switch (rc) {
    case 0:
      break;
    case EOWNERDEAD:
      pthread_mutex_consistent(m);
      break;
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      return WAIT_FAILED;
  }
  held_.fetch_add(1);
  t_owned[name_] += 1;
  return rc == 0 ? WAIT_OBJECT_0 : WAIT_ABANDONED_0;
}

bool NamedMutex::release() {
  auto it = t_owned.find(name_);
  if (it == t_owned.end() || it->second == 0) return false;
  if (pthread_mutex_unlock(mutexOf(*shm_)) != 0) return false;
  if (--it->second == 0) t_owned.erase(it);
  held_.fetch_sub(1);
  return true;
}

}  // namespace plat
