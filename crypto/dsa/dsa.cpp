// DSA objects: parameters, keys, signatures.
#include <cstring>

#include "vumo/bignum/scratch.h"
#include "vumo/cipher/wipe.h"
#include "vumo/dsa/dsa_internal.h"
#include "vumo/digest.h"
#include "vumo/dsa.h"

namespace {

using vumo::group::Key;
using vumo::group::kQWords;

Key& dsaKeyOf(void* k) { return *static_cast<Key*>(k); }

// The 20-byte value signed: SHA-1 of the data (flags 1) or the data itself.
std::int32_t messageHash(std::int32_t flags, const std::uint8_t* data, std::int32_t length, Vumo_word* h) {
  std::uint8_t digest[20];
  // flags 1 hashes data of any length, and flags 0 takes exactly 20 bytes as the value itself.
  // Every other flags value is rejected.
  if (flags == 1) {
    if (length < 0 || (length > 0 && data == nullptr)) return VUMO_E_ARGUMENT;
    Vumo_sha1Digest(nullptr, data, static_cast<std::uint32_t>(length), digest);
    data = digest;
  } else if (flags != 0 || length != 20 || data == nullptr) {
    return VUMO_E_ARGUMENT;
  }
  Vumo_bnFromBytes(h, kQWords, data, 20);
  vumo::wipe(digest, sizeof digest);
  return VUMO_OK;
}

// r = (a + b) mod q for a, b below 2^160.
void addModQ(Vumo_word* r, const Vumo_word* a, const Vumo_word* b, const Vumo_word* q) {
  // The extra top word holds the carry of a + b, so the sum is reduced without losing its 161st
  // bit.
  Vumo_word sum[kQWords + 1];
  sum[kQWords] = Vumo_bnAdd(sum, a, b, kQWords);
  Vumo_bnDivMod(nullptr, r, sum, kQWords + 1, q, kQWords);
  vumo::wipe(sum, sizeof sum);
}

// True for 1 <= v < q, the range required of r, s and x.
bool inRange(const Vumo_word* v, const Vumo_word* q) {
  return !Vumo_bnIsZero(v, kQWords) && Vumo_bnCompare(v, kQWords, q, kQWords) < 0;
}

}  // namespace

std::int32_t Vumo_dsaNewParams(void** handle, Vumo_ctx* ctx, std::int32_t bits, std::uint8_t* seed,
                               std::int32_t* counter) {
  // Bit 0x8000 is masked off before validation, so it never changes the size.
  bits &= ~0x8000;
  // seed and counter come as a pair. With both, generate runs primality tests and records the seed
  // and counter it ends with. When *counter is already non-negative, it checks that pair instead
  // of searching.
  if (handle == nullptr || !Vumo_isCtx(ctx) || ctx->rng == nullptr || !vumo::dsa::validBits(bits) ||
      (seed == nullptr) != (counter == nullptr)) {
    return VUMO_E_ARGUMENT;
  }
  void* fresh = nullptr;
  Key* key = vumo::group::allocate(&fresh, ctx, &Vumo_typeDsaParams, bits / 8);
  if (key == nullptr) return VUMO_E_MEMORY;
  std::int32_t rc = vumo::dsa::generate(*key, ctx, bits, seed, counter);
  if (rc < 0) {
    Vumo_release(&fresh);
    return rc;
  }
  Vumo_release(handle);
  *handle = fresh;
  return VUMO_OK;
}

std::int32_t Vumo_dsaNewKey(void** handle, Vumo_ctx* ctx, void* params, std::int32_t bits) {
  if (handle == nullptr || !Vumo_isCtx(ctx) || ctx->rng == nullptr) return VUMO_E_ARGUMENT;
  void* fresh = nullptr;
  std::int32_t rc = VUMO_OK;
  if (params != nullptr) {
    // Parameters must be a DSA object from the same context, and not the handle about to be
    // replaced.
    if (!Vumo_isKind(params, &Vumo_kindDsa) || Vumo_ownerOf(params) != ctx || params == *handle) {
      return VUMO_E_ARGUMENT;
    }
    Key& from = dsaKeyOf(params);
    Key* key = vumo::group::allocate(&fresh, ctx, &Vumo_typeDsaPrivate, from.pBytes);
    if (key == nullptr) return VUMO_E_MEMORY;
    vumo::group::copyGroup(*key, from);
  } else {
    // Without params, new parameters of the given size are generated straight into fresh.
    rc = Vumo_dsaNewParams(&fresh, ctx, bits, nullptr, nullptr);
    if (rc < 0) return rc;
  }
  // fresh may still carry the parameter type here, so it is retyped as a private key at its
  // existing capacity before x is drawn.
  Vumo_alloc(&fresh, nullptr, &Vumo_typeDsaPrivate, Vumo_capacityOf(fresh));  // retype in place
  Key& key = dsaKeyOf(fresh);
  rc = vumo::group::drawPrivate(key, ctx, key.x);
  if (rc == VUMO_OK) rc = vumo::group::computeY(key);
  if (rc < 0) {
    Vumo_release(&fresh);
    return rc;
  }
  Vumo_release(handle);
  *handle = fresh;
  return VUMO_OK;
}

std::int32_t Vumo_dsaKeyFromParts(void** handle, Vumo_ctx* ctx, const Vumo_item* p, const Vumo_item* q,
                                  const Vumo_item* g, const Vumo_item* y, const Vumo_item* x) {
  if (handle == nullptr || !Vumo_isCtx(ctx) || p == nullptr || q == nullptr || g == nullptr || y == nullptr) {
    return VUMO_E_ARGUMENT;
  }
  std::int32_t pBytes = p->length;
  while (pBytes > 0 && p->data[p->length - pBytes] == 0) --pBytes;
  // p needs at least 20 significant bytes once leading zeros are skipped.
  if (pBytes < 20 || pBytes > VUMO_BN_MAX_WORDS * 4) return VUMO_E_VERIFY;
  void* fresh = nullptr;
  // Supplying x gives a private key; without it the key is public.
  Key* key = vumo::group::allocate(&fresh, ctx, x != nullptr ? &Vumo_typeDsaPrivate : &Vumo_typeDsaPublic, pBytes);
  if (key == nullptr) return VUMO_E_MEMORY;
  const std::int32_t pw = key->pWords;
  std::int32_t rc = VUMO_OK;
  // Rejected: an even p, a q that isn't exactly 160 bits, a g or y not below p, and an x outside 1
  // .. q - 1.
  if (Vumo_bnFromBytes(key->p(), pw, p->data, p->length) < 0 || Vumo_bnFromBytes(key->q, kQWords, q->data, q->length) < 0 ||
      Vumo_bnFromBytes(key->g(), pw, g->data, g->length) < 0 || Vumo_bnFromBytes(key->y(), pw, y->data, y->length) < 0 ||
      (x != nullptr && Vumo_bnFromBytes(key->x, kQWords, x->data, x->length) < 0) || (key->p()[0] & 1) == 0 ||
      Vumo_bnBitLength(key->q, kQWords) != 160 || Vumo_bnCompare(key->g(), pw, key->p(), pw) >= 0 ||
      Vumo_bnCompare(key->y(), pw, key->p(), pw) >= 0 || (x != nullptr && !inRange(key->x, key->q))) {
    rc = VUMO_E_VERIFY;
  }
  if (rc == VUMO_OK) rc = Vumo_bnMontSetup(key->mont(), key->p(), pw, 2);
  key->hasY = 1;
  if (rc < 0) {
    Vumo_release(&fresh);
    return rc == VUMO_E_ARGUMENT ? VUMO_E_VERIFY : rc;
  }
  Vumo_release(handle);
  *handle = fresh;
  return VUMO_OK;
}

std::int32_t Vumo_dsaSign(void* key, std::int32_t flags, void*, const std::uint8_t* data, std::int32_t length,
                          std::uint8_t* out) {
  if (!Vumo_isType(key, &Vumo_typeDsaPrivate)) return VUMO_E_TYPE;
  // A null out is a size query, because the signature is always r and s at 20 bytes each.
  if (out == nullptr) return 40;
  Key& dsa = dsaKeyOf(key);
  Vumo_word h[kQWords], k[kQWords], kinv[kQWords], r[kQWords], s[kQWords], xr[kQWords];
  std::int32_t rc = messageHash(flags, data, length, h);
  vumo::Scratch<Vumo_word, VUMO_BN_MAX_WORDS / 8> gk(static_cast<size_t>(dsa.pWords));
  // s = k^-1 (h + x r) mod q. h is reduced mod q first because a 20-byte hash can exceed q.
  while (rc == VUMO_OK) {
    // k uniform in [1, q - 1]; r and s of zero mean another k.
    rc = vumo::group::drawPrivate(dsa, Vumo_ownerOf(key), k);
    if (rc < 0) break;
    rc = Vumo_bnModExp(gk, dsa.g(), k, kQWords, dsa.p(), dsa.pWords, dsa.mont());
    if (rc < 0) break;
    rc = Vumo_bnDivMod(nullptr, r, gk, dsa.pWords, dsa.q, kQWords);
    if (rc < 0) break;
    if (Vumo_bnIsZero(r, kQWords)) continue;
    rc = Vumo_bnModInverse(kinv, k, kQWords, dsa.q, kQWords);
    // A result of 1 means the inverse exists. Any other non-negative result is reported as
    // VUMO_E_VERIFY.
    if (rc != 1) {
      rc = rc < 0 ? rc : VUMO_E_VERIFY;
      break;
    }
    rc = Vumo_bnModMul(xr, dsa.x, r, dsa.q, kQWords);
    if (rc < 0) break;
    Vumo_word hq[kQWords];
    Vumo_bnDivMod(nullptr, hq, h, kQWords, dsa.q, kQWords);
    addModQ(s, hq, xr, dsa.q);
    rc = Vumo_bnModMul(s, kinv, s, dsa.q, kQWords);
    if (rc < 0) break;
    if (Vumo_bnIsZero(s, kQWords)) continue;
    Vumo_bnToBytes(out, 20, r, kQWords);
    Vumo_bnToBytes(out + 20, 20, s, kQWords);
    rc = 40;
    break;
  }
  // k, its inverse and x r would reveal x through s, so they are wiped on every exit from the
  // loop.
  vumo::wipe(k, sizeof k);
  vumo::wipe(kinv, sizeof kinv);
  vumo::wipe(xr, sizeof xr);
  return rc;
}

std::int32_t Vumo_dsaVerify(void* key, std::int32_t flags, void*, const std::uint8_t* data, std::int32_t length,
                            const std::uint8_t* signature, std::int32_t signatureLength) {
  // Both public and private keys can verify.
  if (!Vumo_isType(key, &Vumo_typeDsaPrivate) && !Vumo_isType(key, &Vumo_typeDsaPublic)) return VUMO_E_TYPE;
  Key& dsa = dsaKeyOf(key);
  Vumo_word h[kQWords], r[kQWords], s[kQWords], w[kQWords], u1[kQWords], u2[kQWords];
  std::int32_t rc = messageHash(flags, data, length, h);
  if (rc < 0) return rc;
  // Returns 1 for a valid signature and 0 for a malformed or wrong one. Only a bad hash request or
  // an arithmetic failure gives a negative code.
  if (signature == nullptr || signatureLength != 40) return 0;
  Vumo_bnFromBytes(r, kQWords, signature, 20);
  Vumo_bnFromBytes(s, kQWords, signature + 20, 20);
  // r and s outside 1 .. q - 1 are rejected before any exponentiation.
  if (!inRange(r, dsa.q) || !inRange(s, dsa.q)) return 0;
  if (Vumo_bnModInverse(w, s, kQWords, dsa.q, kQWords) != 1) return 0;
  if (Vumo_bnModMul(u1, h, w, dsa.q, kQWords) < 0 || Vumo_bnModMul(u2, r, w, dsa.q, kQWords) < 0) return VUMO_E_ARGUMENT;
  const std::int32_t pw = dsa.pWords;
  vumo::Scratch<Vumo_word, VUMO_BN_MAX_WORDS / 8> a(static_cast<size_t>(pw)), b(static_cast<size_t>(pw)),
      v(static_cast<size_t>(pw));
  // With w = s^-1, u1 = h w and u2 = r w mod q, v = g^u1 y^u2 mod p. The signature holds when v
  // mod q equals r.
  rc = Vumo_bnModExp(a, dsa.g(), u1, kQWords, dsa.p(), pw, dsa.mont());
  if (rc == VUMO_OK) rc = Vumo_bnModExp(b, dsa.y(), u2, kQWords, dsa.p(), pw, dsa.mont());
  if (rc == VUMO_OK) rc = Vumo_bnModMul(v, a, b, dsa.p(), pw);
  Vumo_word vq[kQWords];
  if (rc == VUMO_OK) rc = Vumo_bnDivMod(nullptr, vq, v, pw, dsa.q, kQWords);
  if (rc < 0) return rc;
  return Vumo_bnCompare(vq, kQWords, r, kQWords) == 0 ? 1 : 0;
}
