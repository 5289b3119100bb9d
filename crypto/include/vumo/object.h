#pragma once
// Object model: callers get a pointer to the body only ("handle"); the
// bookkeeping (type, owning context, size, refcount, destructor) sits in a
// header just before it. Memory is zeroed when the last reference drops, as
// bodies hold key material.
#include <cstdint>

#include "vumo/errors.h"

// Types form a tree through `kind`, which lets a check accept a whole family.
struct Vumo_type {
  const Vumo_type* kind;
  const char* name;
};

// Kinds.
extern const Vumo_type Vumo_kindRoot;  // stands for "no kind"; never a header's type
extern const Vumo_type Vumo_kindRsa;
extern const Vumo_type Vumo_kindDsa;
extern const Vumo_type Vumo_kindDh;
extern const Vumo_type Vumo_kindStore;

// Types of the root kind.
extern const Vumo_type Vumo_typeCtx;
extern const Vumo_type Vumo_typeSha512;
extern const Vumo_type Vumo_typeSha384;
extern const Vumo_type Vumo_typeSha256;
extern const Vumo_type Vumo_typeSha1;
extern const Vumo_type Vumo_typeMd2;
extern const Vumo_type Vumo_typeMd5;
extern const Vumo_type Vumo_typeRng;
extern const Vumo_type Vumo_typeDesKey;
extern const Vumo_type Vumo_typeAesKey;
extern const Vumo_type Vumo_typeRc2Key;
extern const Vumo_type Vumo_typeRc5Key;   // 32-bit words
extern const Vumo_type Vumo_typeRc5wKey;  // 64-bit words
extern const Vumo_type Vumo_typeRc4Key;
extern const Vumo_type Vumo_typeStoreKeyEntry;
extern const Vumo_type Vumo_typeCertificate;
extern const Vumo_type Vumo_typeSecret;
// RSA key kind.
extern const Vumo_type Vumo_typeRsaPrivate;
extern const Vumo_type Vumo_typeRsaPublic;
// DSA key kind.
extern const Vumo_type Vumo_typeDsaPrivate;
extern const Vumo_type Vumo_typeDsaPublic;
extern const Vumo_type Vumo_typeDsaParams;
// DH key kind.
extern const Vumo_type Vumo_typeDhPrivate;
extern const Vumo_type Vumo_typeDhPublic;
extern const Vumo_type Vumo_typeDhParams;
// Certificate store kind.
extern const Vumo_type Vumo_typeP12Store;

using Vumo_destructor = void (*)(void* body);

// The library context: owner of further objects, with its own generator.
struct Vumo_rng;
struct Vumo_ctx {
  Vumo_rng* rng;
};

// Pointer plus length; not owning.
struct Vumo_item {
  std::uint8_t* data;
  std::int32_t length;
};

// Common constructor path. If *handle already holds a plain, unshared object
// that is big enough it is recycled (this is how digest states reset);
// otherwise the old one is dropped and a zeroed block allocated. The caller
// then installs its destructor and fills the body. Returns the body, or null
// on out-of-memory, in which case *handle holds whatever survived (the old
// object or null). handle itself may be null.
void* Vumo_alloc(void** handle, Vumo_ctx* owner, const Vumo_type* type, std::uint32_t size);

// Adds one reference (no type check).
void Vumo_addRef(void* body);

// Drops one reference from the object in *handle. At zero the destructor
// runs, header and body are wiped, the memory freed and *handle set to null.
// Nothing happens for a null address or a null handle.
void Vumo_release(void** handle);

// Typed conveniences so callers need no casts.
template <class T>
inline T* Vumo_alloc(T** handle, Vumo_ctx* owner, const Vumo_type* type, std::uint32_t size) {
  return static_cast<T*>(Vumo_alloc(reinterpret_cast<void**>(handle), owner, type, size));
}
template <class T>
inline void Vumo_release(T** handle) {
  Vumo_release(reinterpret_cast<void**>(handle));
}

// Header fields of a live object.
const Vumo_type* Vumo_typeOf(const void* body);
Vumo_ctx* Vumo_ownerOf(const void* body);
std::uint32_t Vumo_capacityOf(const void* body);
std::int32_t Vumo_refCount(const void* body);
void Vumo_setDestructor(void* body, Vumo_destructor destructor);

// Type checks: exact type, or any type of a kind. Null bodies fail.
bool Vumo_isType(const void* body, const Vumo_type* type);
bool Vumo_isKind(const void* body, const Vumo_type* kind);
// True when ctx is a library context.
bool Vumo_isCtx(const void* ctx);

// The empty destructor of objects built on the stack that are never released.
void Vumo_noop(void* body);

// Header storage for an object that lives inside another function's frame
// (digest states of MAC and mask generation): Vumo_stackObject places one in
// `storage` and returns its body.
struct Vumo_header {
  const Vumo_type* type;
  Vumo_ctx* owner;
  std::uint32_t capacity;
  std::int32_t refs;
  Vumo_destructor destructor;
};
void* Vumo_stackObject(void* storage, const Vumo_type* type, std::uint32_t size);
