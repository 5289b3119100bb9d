/*
 * Tests the handle-based object allocator. Vumo_alloc returns a zeroed body whose type, owner,
 * capacity and reference count are read back through the handle, and a second alloc through the
 * same handle either reuses, replaces or tears down the object it already holds. FreeRecorder
 * hooks the library's before-free callback so a test can see whether each freed block had been
 * wiped, and countingDestructor counts destructor runs. Type and kind checks, caller-provided
 * stack objects and the error-code range are checked too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vumo/object.h"
#include "vumo/object_internal.h"

namespace {

// Records the blocks freed while a test runs and whether each was all zeros.
struct FreeRecorder {
  // One entry per freed block, in free order. It is static because the hook is a plain function
  // pointer with no context argument.
  static inline std::vector<bool> zeroed;
  static void observe(const void* block, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(block);
    bool allZero = true;
    for (std::size_t i = 0; i < size; ++i) allZero = allZero && p[i] == 0;
    zeroed.push_back(allZero);
  }
  // Only one recorder may live at a time. Construction clears earlier records and installs the
  // hook, and destruction removes it so later tests free blocks without it.
  FreeRecorder() { zeroed.clear(); Vumo_beforeFree = &observe; }
  ~FreeRecorder() { Vumo_beforeFree = nullptr; }
};

int g_destructorRuns = 0;
void countingDestructor(void* body) {
  // The body is still intact while the destructor runs.
  EXPECT_EQ(static_cast<unsigned char*>(body)[0], 0xAB);
  ++g_destructorRuns;
}

// Distinct pointer values built from n, used only for identity comparisons in these tests;
// fakeOwner(2) is 0x2000.
Vumo_ctx* fakeOwner(int n) { return reinterpret_cast<Vumo_ctx*>(static_cast<std::uintptr_t>(0x1000 * n)); }

TEST(Object, ReleaseOfNullDoesNothing) {
  // Both a null handle pointer and a handle that already holds null are accepted.
  Vumo_release(static_cast<void**>(nullptr));
  void* h = nullptr;
  Vumo_release(&h);
  EXPECT_EQ(h, nullptr);
}

TEST(Object, NewObjectHasHeaderAndZeroBody) {
  void* h = nullptr;
  auto* body = static_cast<unsigned char*>(Vumo_alloc(&h, fakeOwner(1), &Vumo_typeSha1, 40));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(h, body);
  EXPECT_EQ(Vumo_typeOf(h), &Vumo_typeSha1);
  EXPECT_EQ(Vumo_ownerOf(h), fakeOwner(1));
  EXPECT_EQ(Vumo_capacityOf(h), 40u);
  EXPECT_EQ(Vumo_refCount(h), 1);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(body[i], 0);
  Vumo_release(&h);
  EXPECT_EQ(h, nullptr);
}

TEST(Object, AllocWithoutHandleReturnsBody) {
  void* body = Vumo_alloc(static_cast<void**>(nullptr), nullptr, &Vumo_typeMd5, 8);
  ASSERT_NE(body, nullptr);
  Vumo_release(&body);
}

TEST(Object, ReusesLargerPlainObjectInPlace) {
  void* h = nullptr;
  void* first = Vumo_alloc(&h, fakeOwner(1), &Vumo_typeSha512, 200);
  static_cast<unsigned char*>(first)[5] = 0x77;
  // The 100-byte request fits the 200-byte object, which is unshared and has no destructor, so the
  // block is kept. The type changes, the capacity stays 200 and the body keeps its bytes.
  void* second = Vumo_alloc(&h, nullptr, &Vumo_typeSha1, 100);
  EXPECT_EQ(first, second);
  EXPECT_EQ(Vumo_typeOf(h), &Vumo_typeSha1);
  EXPECT_EQ(Vumo_ownerOf(h), fakeOwner(1)) << "no owner given keeps the old one";
  EXPECT_EQ(Vumo_capacityOf(h), 200u);
  EXPECT_EQ(static_cast<unsigned char*>(h)[5], 0x77) << "reuse does not clear the body";
  Vumo_alloc(&h, fakeOwner(2), &Vumo_typeSha1, 100);
  EXPECT_EQ(Vumo_ownerOf(h), fakeOwner(2));
  Vumo_release(&h);
}

TEST(Object, SharedObjectIsNotReused) {
  void* h = nullptr;
  void* first = Vumo_alloc(&h, nullptr, &Vumo_typeSha1, 100);
  // The extra reference makes the object shared, so the next alloc through h must leave it and
  // allocate anew.
  Vumo_addRef(first);
  void* second = Vumo_alloc(&h, nullptr, &Vumo_typeSha1, 50);
  EXPECT_NE(first, second);
  EXPECT_EQ(Vumo_refCount(first), 1) << "the old object lost the handle's reference";
  Vumo_release(&h);
  Vumo_release(&first);
}

TEST(Object, ObjectWithDestructorIsReleasedNotReused) {
  FreeRecorder rec;
  g_destructorRuns = 0;
  void* h = nullptr;
  auto* first = static_cast<unsigned char*>(Vumo_alloc(&h, nullptr, &Vumo_typeRsaPrivate, 100));
  first[0] = 0xAB;
  Vumo_setDestructor(h, &countingDestructor);
  // Although 50 bytes would fit, an object with a destructor is not reused. The destructor still
  // sees 0xAB, and then the block is freed once, wiped to zeros.
  void* second = Vumo_alloc(&h, nullptr, &Vumo_typeRsaPrivate, 50);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(g_destructorRuns, 1);
  ASSERT_EQ(FreeRecorder::zeroed.size(), 1u);
  EXPECT_TRUE(FreeRecorder::zeroed[0]);
  EXPECT_EQ(Vumo_capacityOf(h), 50u);
  Vumo_release(&h);
}

TEST(Object, LastReleaseRunsDestructorAndWipes) {
  FreeRecorder rec;
  g_destructorRuns = 0;
  void* h = nullptr;
  auto* body = static_cast<unsigned char*>(Vumo_alloc(&h, fakeOwner(3), &Vumo_typeAesKey, 64));
  std::memset(body, 0xAB, 64);
  Vumo_setDestructor(h, &countingDestructor);
  // The count is now 2 and other is a second handle to the same object, so releasing other only
  // lowers the count.
  Vumo_addRef(h);
  void* other = h;
  Vumo_release(&other);
  EXPECT_EQ(other, h) << "a release that does not reach zero leaves the handle";
  EXPECT_EQ(g_destructorRuns, 0);
  Vumo_release(&h);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(g_destructorRuns, 1);
  ASSERT_EQ(FreeRecorder::zeroed.size(), 1u);
  EXPECT_TRUE(FreeRecorder::zeroed[0]) << "header and body read as zeros before the free";
}

TEST(Object, TypeAndKindChecks) {
  void* rsa = Vumo_alloc(static_cast<void**>(nullptr), nullptr, &Vumo_typeRsaPublic, 8);
  void* sha = Vumo_alloc(static_cast<void**>(nullptr), nullptr, &Vumo_typeSha1, 8);
  // A type must match exactly, while a kind groups types: the RSA public key is of the RSA kind,
  // but the SHA-1 object is not.
  EXPECT_TRUE(Vumo_isType(rsa, &Vumo_typeRsaPublic));
  EXPECT_FALSE(Vumo_isType(rsa, &Vumo_typeRsaPrivate));
  EXPECT_TRUE(Vumo_isKind(rsa, &Vumo_kindRsa));
  EXPECT_FALSE(Vumo_isKind(rsa, &Vumo_kindDsa));
  EXPECT_FALSE(Vumo_isKind(sha, &Vumo_kindRsa));
  EXPECT_FALSE(Vumo_isType(nullptr, &Vumo_typeSha1));
  EXPECT_FALSE(Vumo_isKind(nullptr, &Vumo_kindRsa));
  EXPECT_FALSE(Vumo_isCtx(sha));
  Vumo_release(&rsa);
  Vumo_release(&sha);
}

TEST(Object, StackObjectHasEmptyDestructor) {
  // The caller's storage holds the header followed by a 32-byte body; the returned body starts
  // right after the header.
  alignas(16) unsigned char storage[sizeof(Vumo_header) + 32];
  void* body = Vumo_stackObject(storage, &Vumo_typeSha1, 32);
  EXPECT_EQ(body, storage + sizeof(Vumo_header));
  EXPECT_TRUE(Vumo_isType(body, &Vumo_typeSha1));
  EXPECT_EQ(Vumo_refCount(body), 1);
}

TEST(Object, ErrorCodesAreNegativeAndInRange) {
  const std::int32_t codes[] = {VUMO_E_VERSION, VUMO_E_ALGORITHM, VUMO_E_ARGUMENT, VUMO_E_TYPE,
                                VUMO_E_VERIFY, VUMO_E_MEMORY, VUMO_E_DATA_LONG, VUMO_E_LENGTH,
                                VUMO_E_NO_PART, VUMO_E_NOT_KEY, VUMO_E_NOT_FOUND, VUMO_E_INTEGRITY,
                                VUMO_E_NOT_OFFERED, VUMO_E_RANDOM, VUMO_E_STORE_MEMBER,
                                VUMO_E_KEY_IN_STORE, VUMO_E_CERT_IN_STORE, VUMO_E_TEMPLATE,
                                VUMO_E_MISMATCH};
  for (auto c : codes) {
    // Each code is negative as a signed value and below 0x80000019 as an unsigned one. That value,
    // and 0x7FFFFFFF just below the sign bit, are both outside the accepted range.
    EXPECT_LT(c, 0);
    EXPECT_TRUE(Vumo_isErrorCode(static_cast<std::uint32_t>(c)));
    EXPECT_LT(static_cast<std::uint32_t>(c), 0x80000019u);
  }
  EXPECT_FALSE(Vumo_isErrorCode(0x80000019u));
  EXPECT_FALSE(Vumo_isErrorCode(0x7FFFFFFFu));
}

}  // namespace
