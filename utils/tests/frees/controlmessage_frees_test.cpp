// What a message frees when it goes, observed rather than left to the leak
// checker: this executable alone replaces the global allocation functions
// and notes which watched blocks come back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "zan/controlmessage.h"
#include "zan/packet.h"

namespace {

constexpr int kWatched = 4;
std::atomic<void*> g_watched[kWatched];
std::atomic<int> g_freed[kWatched];

void noteFree(void* p) {
  if (p == nullptr) return;
  for (int i = 0; i < kWatched; ++i) {
    if (g_watched[i].load(std::memory_order_relaxed) == p) g_freed[i].fetch_add(1);
  }
}

// Kept out of line: the compiler would otherwise pair the inlined malloc
// with the sized delete and warn of a mismatch that is not there.
[[gnu::noinline]] void* allocate(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

// Watches p from now on; returns its slot.
int watch(int slot, void* p) {
  g_freed[slot] = 0;
  g_watched[slot] = p;
  return slot;
}

void unwatchAll() {
  for (auto& w : g_watched) w = nullptr;
}

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t n) { return allocate(n); }
[[gnu::noinline]] void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept {
  noteFree(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  noteFree(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  noteFree(p);
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  noteFree(p);
  std::free(p);
}

namespace {

TEST(ControlMessage, DeletingTheMessageFreesItsBufferAndPacket) {
  auto* buffer = new unsigned char[64];
  auto* packet = new Packet(reinterpret_cast<const unsigned char*>("data"), 4);
  auto* m = new ControlMessage(eMsg_NetworkMessage, buffer, 64);
  m->setPacket(packet);
  const int b = watch(0, buffer);
  const int p = watch(1, packet);
  const int self = watch(2, m);
  QueueItem* asItem = m;
  delete asItem;  // through the base, as queues hand items on
  unwatchAll();
  EXPECT_EQ(g_freed[b], 1);
  EXPECT_EQ(g_freed[p], 1);
  EXPECT_EQ(g_freed[self], 1);
}

}  // namespace
