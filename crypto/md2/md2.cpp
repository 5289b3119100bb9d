// MD2 (RFC 1319). Its padding and checksum differ from the Merkle-Damgard
// family, so it follows the same calling rules with its own finish.
#include <cstring>

#include "plat/entropy.h"
#include "vumo/digest.h"

namespace {

// The 256-entry substitution table indexed both by the running byte t in the rounds and by the
// checksum step.
const std::uint8_t kPi[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

// MD2 works on 16-byte blocks, the same size as its state and its checksum.
constexpr std::uint32_t kMd2Block = 16;

// state is the 16-byte chaining value and checksum the running checksum; init zeroes both.
struct Md2State {
  std::uint8_t state[16];
  std::uint8_t block[16];
  std::uint8_t checksum[16];
};

// Builds a 48-byte buffer of state, m and state XOR m, then makes 18 passes over it. Each byte is
// XORed with the table entry at the previous byte's new value, and a pass starts from the last
// byte of the pass before plus the pass number, mod 256. The first 16 bytes become the new state.
void compressBlock(Md2State& s, const std::uint8_t* m, bool updateChecksum) {
  std::uint8_t x[48];
  std::memcpy(x, s.state, 16);
  std::memcpy(x + 16, m, 16);
  for (int i = 0; i < 16; ++i) x[32 + i] = static_cast<std::uint8_t>(s.state[i] ^ m[i]);
  unsigned t = 0;
  for (unsigned j = 0; j < 18; ++j) {
    for (int k = 0; k < 48; ++k) t = x[k] ^= kPi[t];
    t = (t + j) & 0xFF;
  }
  std::memcpy(s.state, x, 16);
  // The checksum chains through its own previous byte l, starting from checksum[15]. The final
  // checksum block passes false, so the checksum is not folded into itself.
  if (updateChecksum) {
    std::uint8_t l = s.checksum[15];
    for (int i = 0; i < 16; ++i) l = s.checksum[i] ^= kPi[m[i] ^ l];
  }
  plat::secureWipe(x, sizeof x);
}

void compress(Md2State& s, const std::uint8_t* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += kMd2Block) compressBlock(s, p, true);
}

// The all-zero state and checksum are MD2's starting values.
void init(Md2State& s) { std::memset(&s, 0, sizeof s); }

}  // namespace

// Returns the digest length on success.
std::int32_t Vumo_md2New(void** handle, Vumo_ctx* ctx) {
  void* body = Vumo_alloc(handle, ctx, &Vumo_typeMd2, sizeof(Md2State));
  if (body == nullptr) return VUMO_E_MEMORY;
  init(*static_cast<Md2State*>(body));
  return static_cast<std::int32_t>(VUMO_MD2_LENGTH);
}

std::int32_t Vumo_md2Digest(void* state, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out) {
  // A null state is allowed and means a one-shot digest from the initial state.
  if (state != nullptr && !Vumo_isType(state, &Vumo_typeMd2)) return VUMO_E_ARGUMENT;
  if (data == nullptr && length > 0) return VUMO_E_ARGUMENT;
  auto* st = static_cast<Md2State*>(state);
  // With out null the call is an update: length 0 only asks for the block size; otherwise a state
  // is required and the length must be a whole number of blocks, so a buffered tail is never kept.
  if (out == nullptr) {
    if (length == 0) return static_cast<std::int32_t>(kMd2Block);
    if (st == nullptr || length % kMd2Block != 0) return VUMO_E_ARGUMENT;
    compress(*st, data, length / kMd2Block);
    return static_cast<std::int32_t>(kMd2Block);
  }
  // The finish works on a copy, so the caller's state is left as it was and can take more input.
  Md2State s;
  if (st != nullptr) {
    s = *st;
  } else {
    init(s);
  }
  std::uint32_t whole = length / kMd2Block;
  compress(s, data, whole);
  // Padding: i bytes of value i, 1 <= i <= 16; then the checksum as a block.
  std::uint32_t tail = length % kMd2Block;
  std::uint8_t last[kMd2Block];
  if (tail > 0) std::memcpy(last, data + std::size_t{whole} * kMd2Block, tail);
  // Padding always adds 1 to 16 bytes: a 13-byte tail gets three bytes of 3, and an empty tail
  // gets a whole block of sixteen 16s.
  std::memset(last + tail, static_cast<int>(kMd2Block - tail), kMd2Block - tail);
  compressBlock(s, last, true);
  std::uint8_t sum[kMd2Block];
  std::memcpy(sum, s.checksum, kMd2Block);
  // The checksum is hashed as one last block.
  compressBlock(s, sum, false);
  std::memcpy(out, s.state, VUMO_MD2_LENGTH);
  plat::secureWipe(&s, sizeof s);
  plat::secureWipe(last, sizeof last);
  return static_cast<std::int32_t>(VUMO_MD2_LENGTH);
}
