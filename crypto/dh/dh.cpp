// Diffie-Hellman objects: parameters, keys and the shared value.
#include <mutex>

#include "vumo/bignum/scratch.h"
#include "vumo/dsa/dsa_internal.h"
#include "vumo/dh/dh_groups.h"
#include "vumo/dh.h"

namespace {

using vumo::group::Key;

Key& dhKeyOf(void* k) { return *static_cast<Key*>(k); }

// Loads fixed group groupId. p comes from the built-in modulus bytes and g is the single-word
// generator. q is zeroed, which lets drawPrivate accept any nonzero 160-bit exponent. The scratch
// buffer holds groupBits / 8 modulus bytes, for example 128 for id -2.
std::int32_t fixedGroup(Key& key, std::int32_t groupId) {
  std::int32_t bytes = vumo::dh::groupBits(groupId) / 8;
  vumo::Scratch<std::uint8_t, 256> p(static_cast<size_t>(bytes));
  vumo::dh::groupModulus(groupId, p);
  Vumo_bnFromBytes(key.p(), key.pWords, p, bytes);
  Vumo_bnZero(key.g(), key.pWords);
  key.g()[0] = vumo::dh::kGroupGenerator;
  Vumo_bnZero(key.q, vumo::group::kQWords);  // the fixed groups carry no q
  return Vumo_bnMontSetup(key.mont(), key.p(), key.pWords, 2);
}

// Makes a group (fixed or generated) into a fresh object of the given type.
std::int32_t makeGroup(void** fresh, Vumo_ctx* ctx, const Vumo_type* type, std::int32_t bitsOrGroup) {
  // A negative value names a fixed group, and an unknown id gives 0 bits. A non-negative value is
  // a bit size that must pass dsa::validBits. It is generated with no seed or counter, so q and p
  // are searched afresh.
  std::int32_t bits = bitsOrGroup < 0 ? vumo::dh::groupBits(bitsOrGroup) : bitsOrGroup;
  if (bits == 0 || (bitsOrGroup >= 0 && !vumo::dsa::validBits(bits))) return VUMO_E_ARGUMENT;
  Key* key = vumo::group::allocate(fresh, ctx, type, bits / 8);
  if (key == nullptr) return VUMO_E_MEMORY;
  return bitsOrGroup < 0 ? fixedGroup(*key, bitsOrGroup) : vumo::dsa::generate(*key, ctx, bits, nullptr, nullptr);
}

// The new object replaces the old one only on success. With a negative rc the fresh object is
// released and *handle keeps its old value. Any non-negative rc counts as success.
std::int32_t finish(void** handle, void** fresh, std::int32_t rc) {
  if (rc < 0) {
    Vumo_release(fresh);
    return rc;
  }
  Vumo_release(handle);
  *handle = *fresh;
  return VUMO_OK;
}

}  // namespace

std::int32_t Vumo_dhNewParams(void** handle, Vumo_ctx* ctx, std::int32_t bitsOrGroup) {
  if (handle == nullptr || !Vumo_isCtx(ctx) || ctx->rng == nullptr) return VUMO_E_ARGUMENT;
  void* fresh = nullptr;
  return finish(handle, &fresh, makeGroup(&fresh, ctx, &Vumo_typeDhParams, bitsOrGroup));
}

std::int32_t Vumo_dhNewKey(void** handle, Vumo_ctx* ctx, void* params, std::int32_t bitsOrGroup) {
  if (handle == nullptr || !Vumo_isCtx(ctx) || ctx->rng == nullptr) return VUMO_E_ARGUMENT;
  void* fresh = nullptr;
  std::int32_t rc;
  // With a negative group id, params is ignored. Otherwise params supplies p, g, q and the
  // Montgomery data, and it must not be the object being replaced.
  if (bitsOrGroup < 0) {
    rc = makeGroup(&fresh, ctx, &Vumo_typeDhPrivate, bitsOrGroup);
  } else {
    if (!Vumo_isKind(params, &Vumo_kindDh) || params == *handle) return VUMO_E_ARGUMENT;
    Key& from = dhKeyOf(params);
    Key* key = vumo::group::allocate(&fresh, ctx, &Vumo_typeDhPrivate, from.pBytes);
    rc = key == nullptr ? VUMO_E_MEMORY : VUMO_OK;
    if (key != nullptr) vumo::group::copyGroup(*key, from);
  }
  // x is drawn only after the group is in place, because drawPrivate reads q and computeY needs p,
  // g and the Montgomery data.
  if (rc == VUMO_OK) {
    Key& key = dhKeyOf(fresh);
    rc = vumo::group::drawPrivate(key, ctx, key.x);
    if (rc == VUMO_OK) rc = vumo::group::computeY(key);
  }
  return finish(handle, &fresh, rc);
}

std::int32_t Vumo_dhKeyFromParts(void** handle, Vumo_ctx* ctx, const Vumo_item* p, const Vumo_item* g,
                                 const Vumo_item* x, const Vumo_item* y) {
  if (handle == nullptr || !Vumo_isCtx(ctx) || p == nullptr || g == nullptr || x == nullptr) return VUMO_E_ARGUMENT;
  // Leading zero bytes don't count toward the size: a 129-byte p that starts with 0x00 gives
  // pBytes 128.
  std::int32_t pBytes = p->length;
  while (pBytes > 0 && p->data[p->length - pBytes] == 0) --pBytes;
  if (pBytes < 8 || pBytes > VUMO_BN_MAX_WORDS * 4) return VUMO_E_VERIFY;
  void* fresh = nullptr;
  Key* key = vumo::group::allocate(&fresh, ctx, &Vumo_typeDhPrivate, pBytes);
  if (key == nullptr) return VUMO_E_MEMORY;
  const std::int32_t pw = key->pWords;
  Vumo_bnZero(key->q, vumo::group::kQWords);
  std::int32_t rc = VUMO_OK;
  if (Vumo_bnFromBytes(key->p(), pw, p->data, p->length) < 0 || Vumo_bnFromBytes(key->g(), pw, g->data, g->length) < 0 ||
      Vumo_bnFromBytes(key->x, vumo::group::kQWords, x->data, x->length) < 0 ||
      (y != nullptr && Vumo_bnFromBytes(key->y(), pw, y->data, y->length) < 0) || (key->p()[0] & 1) == 0) {
    rc = VUMO_E_VERIFY;
  }
  if (rc == VUMO_OK) rc = Vumo_bnMontSetup(key->mont(), key->p(), pw, 2);
  // Without y, the public value is computed later by Vumo_dhCompute, the first time it is asked
  // for.
  key->hasY = y != nullptr ? 1 : 0;
  // Argument errors from the Montgomery setup are reported as VUMO_E_VERIFY, like every other
  // rejection of the supplied numbers.
  return finish(handle, &fresh, rc == VUMO_E_ARGUMENT ? VUMO_E_VERIFY : rc);
}

std::int32_t Vumo_dhCompute(void* key, const std::uint8_t* peer, std::int32_t peerLength, std::uint8_t* out) {
  if (!Vumo_isType(key, &Vumo_typeDhPrivate)) return VUMO_E_TYPE;
  Key& dh = dhKeyOf(key);
  const std::int32_t pw = dh.pWords;
  if (out == nullptr) return VUMO_E_ARGUMENT;
  // A null peer asks for the key's own public value, written as pBytes bytes, so out needs room
  // for that many.
  if (peer == nullptr) {
    if (dh.hasY == 0) {
      std::int32_t rc = vumo::group::computeY(dh);
      if (rc < 0) return rc;
    }
    Vumo_bnToBytes(out, dh.pBytes, dh.y(), pw);
    return dh.pBytes;
  }
  // peer may be shorter than p but never longer.
  if (peerLength < 0 || peerLength > dh.pBytes) return VUMO_E_ARGUMENT;
  vumo::Scratch<Vumo_word, VUMO_BN_MAX_WORDS / 8> v(static_cast<size_t>(pw)), pm1(static_cast<size_t>(pw)),
      s(static_cast<size_t>(pw));
  Vumo_bnFromBytes(v, pw, peer, peerLength);
  // 0, 1 and p - 1 (and anything not below p) would force the shared value
  // into a trivial subgroup: only 2 .. p - 2 are taken.
  Vumo_bnSubWord(pm1, dh.p(), pw, 1);
  // small is true only for 0 and 1, that is, at most one significant word with a value below 2.
  // The compare then turns away p - 1 and above, for example 22 and up when p = 23.
  bool small = Vumo_bnWordLength(v, pw) <= 1 && v[0] < 2;
  if (small || Vumo_bnCompare(v, pw, pm1, pw) >= 0) return VUMO_E_ARGUMENT;
  std::int32_t rc = Vumo_bnModExp(s, v, dh.x, vumo::group::kQWords, dh.p(), pw, dh.mont());
  if (rc < 0) return rc;
  Vumo_bnToBytes(out, dh.pBytes, s, pw);
  return dh.pBytes;
}
