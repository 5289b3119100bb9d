// C entry points for key agreement. They always use the built-in 1024-bit
// group and share the process context, as outside callers have no context
// of their own.
#include <cstdlib>
#include <mutex>
#include <new>

#include "vumo/dh.h"
#include "vumo/rng.h"

namespace {

// Group id -2 is the 1024-bit fixed group, so every public value and shared secret is 1024 / 8 =
// 128 bytes.
constexpr std::int32_t kGroup = -2;
constexpr std::int32_t kBytes = 128;

void freeBlock(eCryptoDHContext_t* block) {
  if (block == nullptr) return;
  Vumo_release(&block->key);
  Vumo_release(&block->params);
  std::free(block);
}

}  // namespace

eCryptoRC eCryptoDHInit(eCryptoDHContext_t** context, std::uint8_t** publicValue, std::uint16_t* publicLength) {
  if (context == nullptr || publicValue == nullptr || publicLength == nullptr) return eCryptoRC_Failure;
  Vumo_ctx* ctx = Vumo_processCtx();
  if (ctx == nullptr) return eCryptoRC_Failure;
  // calloc zeroes the block, so key and params start out null.
  auto* block = static_cast<eCryptoDHContext_t*>(std::calloc(1, sizeof(eCryptoDHContext_t)));
  auto* y = static_cast<std::uint8_t*>(std::malloc(kBytes));
  bool ok = block != nullptr && y != nullptr;
  if (ok) {
    // The context's generator is shared with the other process-wide users.
    std::lock_guard<std::mutex> lock(Vumo_processMutex());
    // The && chain stops at the first failure. The length check also confirms that all 128 bytes
    // of the public value were written.
    ok = Vumo_dhNewParams(&block->params, ctx, kGroup) == 0 && Vumo_dhNewKey(&block->key, ctx, nullptr, kGroup) == 0 &&
         Vumo_dhCompute(block->key, nullptr, 0, y) == kBytes;
  }
  // Both allocations are freed together here, which covers the case where only one of them
  // succeeded.
  if (!ok) {
    freeBlock(block);
    std::free(y);
    return eCryptoRC_Failure;
  }
  *context = block;
  *publicValue = y;
  *publicLength = kBytes;
  return eCryptoRC_OK;
}

eCryptoRC eCryptoDHDerive(eCryptoDHContext_t* context, const std::uint8_t* peer, std::uint16_t peerLength,
                          std::uint8_t** secret, std::uint16_t* secretLength) {
  if (context == nullptr || peer == nullptr || secret == nullptr || secretLength == nullptr) return eCryptoRC_Failure;
  // The secret comes from nothrow operator new, while the public value comes from malloc, so each
  // needs its own matching release.
  auto* out = static_cast<std::uint8_t*>(::operator new(kBytes, std::nothrow));
  if (out == nullptr) return eCryptoRC_Failure;
  // A peer longer than 128 bytes, or one outside 2 .. p - 2, fails here.
  if (Vumo_dhCompute(context->key, peer, peerLength, out) != kBytes) {
    ::operator delete(out);
    return eCryptoRC_Failure;
  }
  *secret = out;
  *secretLength = kBytes;
  return eCryptoRC_OK;
}

eCryptoRC eCryptoDHExit(eCryptoDHContext_t** context) {
  freeBlock(reinterpret_cast<eCryptoDHContext_t*>(context));
  return eCryptoRC_OK;
}
