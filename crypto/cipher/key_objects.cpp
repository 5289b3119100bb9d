/*
 * Two checks run before key work. One checks the handle and the context before allocating a key
 * body of the given type and size. The other checks a key's type and that a length is a
 * non-negative multiple of the block size.
 */
#include "vumo/cipher/key_objects.h"

namespace vumo {

std::int32_t newKeyObject(void** handle, Vumo_ctx* ctx, const Vumo_type* type, std::uint32_t size, void** body) {
  if (handle == nullptr || !Vumo_isCtx(ctx)) {
    return VUMO_E_ARGUMENT;
  }
  *body = Vumo_alloc(handle, ctx, type, size);
  return *body == nullptr ? VUMO_E_MEMORY : VUMO_OK;
}

std::int32_t checkCrypt(const void* key, const Vumo_type* type, std::int32_t length, std::int32_t block) {
  if (!Vumo_isType(key, type) || length < 0 || length % block != 0) {
    return VUMO_E_ARGUMENT;
  }
  return VUMO_OK;
}

}  // namespace vumo
