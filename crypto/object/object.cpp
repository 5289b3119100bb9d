/*
 * Every library object is a zeroed block with a Vumo_header in front of its body, and callers only
 * ever hold the body pointer; headerOf steps back one header to reach the type, owner, capacity,
 * reference count and destructor. Vumo_alloc creates an object or reuses one in place, Vumo_addRef
 * and Vumo_release count holders, and the last release runs the destructor, wipes header and body,
 * tells Vumo_beforeFree and frees the block. Vumo_stackObject lays the same header over caller
 * storage and gives it a no-op destructor, so Vumo_alloc never reuses it.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "plat/entropy.h"
#include "vumo/object.h"
#include "vumo/object_internal.h"

static_assert(sizeof(Vumo_header) % 16 == 0, "bodies keep the allocator's alignment");

// Called with the header and its total byte count after the wipe and just before the free.
Vumo_freeObserver Vumo_beforeFree = nullptr;

namespace {

Vumo_header* headerOf(const void* body) {
  return const_cast<Vumo_header*>(static_cast<const Vumo_header*>(body) - 1);
}

}  // namespace

void* Vumo_alloc(void** handle, Vumo_ctx* owner, const Vumo_type* type, std::uint32_t size) {
  if (handle != nullptr && *handle != nullptr) {
    Vumo_header* old = headerOf(*handle);
    // Only a plain state with a single holder is reused: an object with a
    // destructor may hold references or secrets that reuse would leave behind.
    if (old->capacity >= size && old->refs == 1 && old->destructor == nullptr) {
      old->type = type;
      if (owner != nullptr) old->owner = owner;
      old->refs = 1;
      return *handle;
    }
    // If other holders remain, this only drops one reference and the old object lives on for them.
    Vumo_release(handle);
  }
  auto* h = static_cast<Vumo_header*>(std::calloc(1, sizeof(Vumo_header) + size));
  if (h == nullptr) return nullptr;
  h->type = type;
  h->owner = owner;
  h->capacity = size;
  h->refs = 1;
  h->destructor = nullptr;
  void* body = h + 1;
  if (handle != nullptr) *handle = body;
  return body;
}

void Vumo_addRef(void* body) {
  if (body != nullptr) ++headerOf(body)->refs;
}

void Vumo_release(void** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  Vumo_header* h = headerOf(*handle);
  // Only the release that takes the count below 1 destroys the object.
  if (--h->refs >= 1) return;
  if (h->destructor != nullptr) h->destructor(*handle);
  std::size_t total = sizeof(Vumo_header) + h->capacity;
  // The wipe covers header and body, so the observer sees only zeroed bytes.
  plat::secureWipe(h, total);
  if (Vumo_beforeFree != nullptr) Vumo_beforeFree(h, total);
  std::free(h);
  *handle = nullptr;
}

const Vumo_type* Vumo_typeOf(const void* body) { return body ? headerOf(body)->type : nullptr; }
Vumo_ctx* Vumo_ownerOf(const void* body) { return body ? headerOf(body)->owner : nullptr; }
std::uint32_t Vumo_capacityOf(const void* body) { return body ? headerOf(body)->capacity : 0; }
std::int32_t Vumo_refCount(const void* body) { return body ? headerOf(body)->refs : 0; }

void Vumo_setDestructor(void* body, Vumo_destructor destructor) {
  if (body != nullptr) headerOf(body)->destructor = destructor;
}

bool Vumo_isType(const void* body, const Vumo_type* type) {
  return body != nullptr && headerOf(body)->type == type;
}

bool Vumo_isKind(const void* body, const Vumo_type* kind) {
  return body != nullptr && headerOf(body)->type != nullptr && headerOf(body)->type->kind == kind;
}

bool Vumo_isCtx(const void* ctx) { return Vumo_isType(ctx, &Vumo_typeCtx); }

void Vumo_noop(void*) {}

void* Vumo_stackObject(void* storage, const Vumo_type* type, std::uint32_t size) {
  auto* h = static_cast<Vumo_header*>(storage);
  h->type = type;
  h->owner = nullptr;
  h->capacity = size;
  h->refs = 1;
  h->destructor = &Vumo_noop;
  void* body = h + 1;
  std::memset(body, 0, size);
  return body;
}
