// The buffering layer: any digest function becomes init / update / final.
#include <cstring>

#include "plat/entropy.h"
#include "vumo/digest.h"

// A non-negative result from newFn is the digest length. digestFn called with no data and no
// output reports the block size, which must fit in buffer.
std::int32_t Vumo_digestInit(Vumo_digest* d, Vumo_ctx* ctx, Vumo_newFn newFn, Vumo_digestFn digestFn) {
  if (d == nullptr || newFn == nullptr || digestFn == nullptr) return VUMO_E_ARGUMENT;
  std::memset(d, 0, sizeof *d);
  std::int32_t r = newFn(&d->state, ctx);
  if (r < 0) return r;
  std::int32_t block = digestFn(d->state, nullptr, 0, nullptr);
  if (block < 0 || block > static_cast<std::int32_t>(sizeof d->buffer)) {
    Vumo_release(&d->state);
    return block < 0 ? block : VUMO_E_ARGUMENT;
  }
  d->digestLength = static_cast<std::uint32_t>(r);
  d->blockSize = static_cast<std::uint32_t>(block);
  d->newFn = newFn;
  d->digestFn = digestFn;
  d->ctx = ctx;
  return VUMO_OK;
}

// Wipes buffered input and gets a new state from newFn, reusing the functions saved by Init.
std::int32_t Vumo_digestReset(Vumo_digest* d) {
  if (d == nullptr || d->newFn == nullptr) return VUMO_E_ARGUMENT;
  plat::secureWipe(d->buffer, sizeof d->buffer);
  d->buffered = 0;
  return d->newFn(&d->state, d->ctx);
}

std::int32_t Vumo_digestUpdate(Vumo_digest* d, const std::uint8_t* data, std::uint32_t length) {
  if (d == nullptr || d->state == nullptr) return VUMO_E_ARGUMENT;
  if (length == 0) return VUMO_OK;
  if (data == nullptr) return VUMO_E_ARGUMENT;
  // A partial block is topped up first. If the input runs out before the block fills, the bytes
  // just wait in buffer.
  if (d->buffered > 0) {
    std::uint32_t take = d->blockSize - d->buffered;
    if (take > length) take = length;
    std::memcpy(d->buffer + d->buffered, data, take);
    d->buffered += take;
    data += take;
    length -= take;
    if (d->buffered < d->blockSize) return VUMO_OK;
    std::int32_t r = d->digestFn(d->state, d->buffer, d->blockSize, nullptr);
    if (r < 0) return r;
    d->buffered = 0;
  }
  // Whole blocks go straight to digestFn and only the tail is kept. With a 64-byte block, 10 bytes
  // buffered and length 100, 54 bytes complete the buffer and the remaining 46 are buffered.
  std::uint32_t whole = length - length % d->blockSize;
  if (whole > 0) {
    std::int32_t r = d->digestFn(d->state, data, whole, nullptr);
    if (r < 0) return r;
  }
  std::memcpy(d->buffer, data + whole, length - whole);
  d->buffered = length - whole;
  return VUMO_OK;
}

// The leftover bytes are handed over with out set, which makes digestFn finish the digest.
std::int32_t Vumo_digestFinal(Vumo_digest* d, std::uint8_t* out) {
  if (d == nullptr || d->state == nullptr || out == nullptr) return VUMO_E_ARGUMENT;
  return d->digestFn(d->state, d->buffer, d->buffered, out);
}

void Vumo_digestFree(Vumo_digest* d) {
  if (d == nullptr) return;
  Vumo_release(&d->state);
  plat::secureWipe(d, sizeof *d);
}
