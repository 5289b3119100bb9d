// Library contexts: the owner of further objects, each with its own seeded
// generator.
#include "vumo/rng.h"

void Vumo_ctxFree(void* body) {
  auto* ctx = static_cast<Vumo_ctx*>(body);
  Vumo_release(&ctx->rng);
}

std::int32_t Vumo_ctxNew(Vumo_ctx** handle) {
  if (handle == nullptr) return VUMO_E_ARGUMENT;
  Vumo_ctx* ctx = Vumo_alloc(handle, nullptr, &Vumo_typeCtx, sizeof(Vumo_ctx));
  if (ctx == nullptr) return VUMO_E_MEMORY;
  ctx->rng = nullptr;
  Vumo_setDestructor(ctx, &Vumo_ctxFree);
  std::int32_t r = Vumo_rngNew(&ctx->rng, ctx, 0, 0);
  if (r >= 0) r = Vumo_rngSeed(ctx->rng, nullptr, 32);
  if (r < 0) {
    Vumo_release(handle);
    return r;
  }
  return VUMO_OK;
}
