#pragma once
// The one calling shape of every Merkle-Damgard digest (SHA family, MD5),
// written once. An algorithm supplies its state, initial value, compression
// function and output form; padding and the state rules live here.
//
// A traits class A provides:
//   State                with `h` (chaining value) and `count` (bytes so far)
//   kBlock, kDigest      block and digest sizes
//   kLengthBytes         size of the trailing bit count (8 or 16)
//   kBigEndian           byte order of that count
//   type()               the state object's type descriptor
//   init(State&)         the standard initial value
//   compress(h, p, n)    n whole blocks at p into h
//   output(h, out)       kDigest bytes of the chaining value
#include <cstring>

#include "plat/entropy.h"
#include "vumo/bytes.h"
#include "vumo/digest.h"

namespace vumo {

template <class A>
struct MdEngine {
  using State = typename A::State;

  static std::int32_t create(void** handle, Vumo_ctx* ctx) {
    void* body = Vumo_alloc(handle, ctx, A::type(), sizeof(State));
    if (body == nullptr) return VUMO_E_MEMORY;
    A::init(*static_cast<State*>(body));
    return static_cast<std::int32_t>(A::kDigest);
  }

  static std::int32_t digest(void* state, const std::uint8_t* data, std::uint32_t length,
                             std::uint8_t* out) {
    if (state != nullptr && !Vumo_isType(state, A::type())) return VUMO_E_ARGUMENT;
    if (data == nullptr && length > 0) return VUMO_E_ARGUMENT;
    auto* st = static_cast<State*>(state);
    if (out == nullptr) {
      if (length == 0) return static_cast<std::int32_t>(A::kBlock);
      if (st == nullptr || length % A::kBlock != 0) return VUMO_E_ARGUMENT;
      A::compress(st->h, data, length / A::kBlock);
      st->count += length;
      return static_cast<std::int32_t>(A::kBlock);
    }
    State s;
    if (st != nullptr) {
      s = *st;
    } else {
      A::init(s);
    }
    std::uint32_t whole = length / A::kBlock;
    if (whole > 0) A::compress(s.h, data, whole);
    s.count += std::uint64_t{whole} * A::kBlock;
    finish(s, data + std::size_t{whole} * A::kBlock, length % A::kBlock, out);
    plat::secureWipe(&s, sizeof s);
    return static_cast<std::int32_t>(A::kDigest);
  }

  // Pads the tail: 0x80, zeros, the message length in bits.
  static void finish(State& s, const std::uint8_t* tail, std::uint32_t n, std::uint8_t* out) {
    std::uint8_t block[2 * A::kBlock] = {};
    if (n > 0) std::memcpy(block, tail, n);
    block[n] = 0x80;
    std::uint32_t total = (n + 1 + A::kLengthBytes <= A::kBlock) ? A::kBlock : 2 * A::kBlock;
    std::uint64_t bytes = s.count + n;
    std::uint64_t bitsLow = bytes << 3;
    std::uint64_t bitsHigh = bytes >> 61;
    std::uint8_t* len = block + total - A::kLengthBytes;
    if constexpr (A::kBigEndian) {
      if constexpr (A::kLengthBytes == 16) storeBe64(len, bitsHigh);
      storeBe64(len + A::kLengthBytes - 8, bitsLow);
    } else {
      storeLe32(len, static_cast<std::uint32_t>(bitsLow));
      storeLe32(len + 4, static_cast<std::uint32_t>(bitsLow >> 32));
    }
    A::compress(s.h, block, total / A::kBlock);
    A::output(s.h, out);
    plat::secureWipe(block, sizeof block);
  }
};

// Whether the processor's SHA instructions may be used; tests can switch the
// portable code on to check both paths.
bool shaExtensionsAvailable();
void setShaExtensionsAllowed(bool allowed);
bool shaExtensionsAllowed();

}  // namespace vumo
