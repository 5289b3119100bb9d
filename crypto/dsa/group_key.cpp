/*
 * Key body helpers shared by DH and DSA. allocate sizes the object for p and clears hasY, and
 * copyGroup copies q, p, g and the Montgomery data from another key. drawPrivate picks a 160-bit
 * exponent and computeY derives y = g^x mod p. Both need the group loaded first.
 */
#include "vumo/dsa/group_key.h"

#include "vumo/rng.h"

namespace vumo::group {

Key* allocate(void** handle, Vumo_ctx* ctx, const Vumo_type* type, std::int32_t pBytes) {
  // Bytes round up to 32-bit words: 128 gives 32 and 129 gives 33.
  std::int32_t pWords = (pBytes + 3) / 4;
  auto* key = static_cast<Key*>(Vumo_alloc(handle, ctx, type, bodySize(pWords)));
  if (key != nullptr) {
    key->pBytes = pBytes;
    key->pWords = pWords;
    key->hasY = 0;
  }
  return key;
}

void copyGroup(Key& to, Key& from) {
  Vumo_bnCopy(to.q, from.q, kQWords);
  Vumo_bnCopy(to.p(), from.p(), from.pWords);
  Vumo_bnCopy(to.g(), from.g(), from.pWords);
  Vumo_bnCopy(to.mont(), from.mont(), Vumo_bnMontWords(from.pWords));
}

std::int32_t drawPrivate(Key& key, Vumo_ctx* ctx, Vumo_word* out) {
  if (!Vumo_isCtx(ctx) || ctx->rng == nullptr) {
    return VUMO_E_ARGUMENT;
  }
  bool haveQ = !Vumo_bnIsZero(key.q, kQWords);
  for (;;) {
    std::int32_t rc = Vumo_bnRandom(out, kQWords, 160, Vumo_rngByte, ctx->rng);
    if (rc < 0) {
      return rc;
    }
    // Zero is redrawn. When q is set, any value not below q is also redrawn, giving 1 .. q - 1.
    // With a zero q, as in the fixed DH groups, any nonzero 160-bit value is kept.
    if (Vumo_bnIsZero(out, kQWords)) {
      continue;
    }
    if (!haveQ || Vumo_bnCompare(out, kQWords, key.q, kQWords) < 0) {
      return VUMO_OK;
    }
  }
}

std::int32_t computeY(Key& key) {
  std::int32_t rc = Vumo_bnModExp(key.y(), key.g(), key.x, kQWords, key.p(), key.pWords, key.mont());
  if (rc == VUMO_OK) {
    key.hasY = 1;
  }
  return rc;
}

}  // namespace vumo::group
