/*
 * Splits a received datagram into records, writes outgoing records, and protects or unprotects one
 * record's fragment under per-direction keys. splitRecords yields views into the datagram, so each
 * Record is valid only while that buffer lives. DirectionCipher derives its keys lazily: every
 * protect or unprotect first calls keysFor with the record's sequence number, which rebuilds the
 * MAC key, cipher key and base IV only when the sequence enters a new key period. Each record then
 * gets its own IV from the base IV and its sequence number.
 */
#include "wtlsc/record.h"

#include <cstring>

#include "plat/entropy.h"
#include "vumo/cipher.h"
#include "vumo/object.h"
#include "vumo/rng.h"
#include "wtlsc/prf.h"

namespace wtlsc {

// Any bad record makes the whole datagram fail, as does an empty one. A record without the length
// bit takes every remaining byte, so it can only come last.
std::optional<std::vector<Record>> splitRecords(View datagram) {
  std::vector<Record> records;
  Reader r(datagram);
  while (r.left() > 0) {
    const std::size_t start = r.pos();
    Record rec;
    rec.header = static_cast<std::uint8_t>(r.u8());
    const unsigned type = rec.header & 0x0F;
    if ((rec.header & kReservedBit) || type < kChangeCipherSpec || type > kApplicationData) return std::nullopt;
    if (!(rec.header & kSequenceBit)) return std::nullopt;
    rec.sequence = static_cast<std::uint16_t>(r.u16());
    if (rec.header & kLengthBit) {
      const unsigned length = r.u16();
      if (length == 0) return std::nullopt;
      rec.fragment = r.take(length);
    } else {
      rec.fragment = r.rest();
      if (rec.fragment.empty()) return std::nullopt;
    }
    // One check after all reads of a record refuses a datagram whose declared length runs past its
    // end.
    if (!r.ok()) return std::nullopt;
    // wire is the record's exact bytes, header included; its checksum ties an alert to this
    // record.
    rec.wire = datagram.subspan(start, r.pos() - start);
    records.push_back(rec);
  }
  if (records.empty()) return std::nullopt;
  return records;
}

// The sequence and length bits are always set, so every record this side sends carries an explicit
// number and a 16-bit length.
void appendRecord(Bytes& datagram, std::uint8_t header, std::uint16_t sequence, View fragment) {
  put8(datagram, header | kSequenceBit | kLengthBit);
  put16(datagram, sequence);
  put16(datagram, static_cast<unsigned>(fragment.size()));
  putBytes(datagram, fragment);
}

// Folds the bytes by XOR into four lanes by position. For example, wire 01 02 03 04 05 gives
// {01^05, 02, 03, 04} = {04, 02, 03, 04}.
std::array<std::uint8_t, 4> recordChecksum(View wire) {
  std::array<std::uint8_t, 4> c{};
  for (std::size_t i = 0; i < wire.size(); ++i) c[i % 4] ^= wire[i];
  return c;
}

// The seed is the 16-bit period start, then the server random, then the client random. Each
// direction uses its own label, so both sides derive matching but separate key blocks.
Bytes keyBlock(View master, bool client, std::uint16_t periodStart, View clientRandom, View serverRandom) {
  Bytes seed;
  put16(seed, periodStart);
  putBytes(seed, serverRandom);
  putBytes(seed, clientRandom);
  return prf(master, client ? "client expansion" : "server expansion", seed, kKeyBlockSize);
}

DirectionCipher::DirectionCipher(View master, bool client, View clientRandom, View serverRandom,
                                 unsigned keyRefresh)
    : master_(master.begin(), master.end()),
      clientRandom_(clientRandom.begin(), clientRandom.end()),
      serverRandom_(serverRandom.begin(), serverRandom.end()),
      client_(client),
      keyRefresh_(keyRefresh > 15 ? 15 : keyRefresh) {}

DirectionCipher::~DirectionCipher() {
  wipe(master_);
  Vumo_hmacSha1Wipe(&mac_);
  plat::secureWipe(iv_, sizeof iv_);
  Vumo_release(&des_);
}

// Rounds the sequence down to a multiple of 2^keyRefresh_. With keyRefresh_ 3, sequence 21 gives
// start 16, so records 16 to 23 share keys. period_ caches the last start, so derivation runs only
// when the period changes. The block is read in order as MAC key, cipher key, then base IV.
void DirectionCipher::keysFor(std::uint16_t sequence) {
  const auto start = static_cast<std::uint16_t>((sequence >> keyRefresh_) << keyRefresh_);
  if (period_ && *period_ == start) return;
  Bytes block = keyBlock(master_, client_, start, clientRandom_, serverRandom_);
  Vumo_hmacSha1Key(&mac_, block.data(), kMacKeySize);
  Vumo_desNewKey(&des_, Vumo_processCtx(), 0, block.data() + kMacKeySize, static_cast<std::int32_t>(kKeySize));
  std::memcpy(iv_, block.data() + kMacKeySize + kKeySize, kIvSize);
  wipe(block);
  period_ = start;
}

// The MAC covers the 2-byte big-endian sequence, the header byte and a 2-byte plaintext length,
// then the plaintext.
void DirectionCipher::macOf(std::uint8_t header, std::uint16_t sequence, View plain, std::uint8_t* out) const {
  const std::uint8_t head[5] = {static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                header, static_cast<std::uint8_t>(plain.size() >> 8),
                                static_cast<std::uint8_t>(plain.size())};
  const Vumo_hmacPart parts[] = {{head, sizeof head}, {plain.data(), plain.size()}};
  Vumo_hmacSha1Parts(&mac_, parts, 2, out);
}

// XORs the base IV alternately with the high and low bytes of the sequence. Sequence 0x0102 flips
// iv[0] by 01, iv[1] by 02, iv[2] by 01, and so on.
void DirectionCipher::recordIv(std::uint16_t sequence, std::uint8_t* iv) const {
  const std::uint8_t s[2] = {static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence)};
  for (std::size_t i = 0; i < kIvSize; ++i) iv[i] = iv_[i] ^ s[i % 2];
}

Bytes DirectionCipher::protect(std::uint8_t header, std::uint16_t sequence, View plain) {
  keysFor(sequence);
  const std::size_t body = plain.size() + kMacSize;
  // Pads plaintext, MAC and one final byte to a whole number of blocks. Taking kBlockSize as 8 and
  // kMacSize as 20: 5 plain bytes give body 25; (25+1)%8 = 2, so pad is 6 and the output is 32
  // bytes.
  const std::size_t pad = (kBlockSize - (body + 1) % kBlockSize) % kBlockSize;
  Bytes out(body + pad + 1);
  if (!plain.empty()) std::memcpy(out.data(), plain.data(), plain.size());
  macOf(header, sequence, plain, out.data() + plain.size());
  // All pad+1 trailing bytes, including the last, hold the value pad; unprotect reads the last
  // byte to find the padding.
  std::memset(out.data() + body, static_cast<int>(pad), pad + 1);
  std::uint8_t iv[kIvSize];
  recordIv(sequence, iv);
  Vumo_desCrypt(des_, 0, iv, out.data(), out.data(), static_cast<std::int32_t>(out.size()));
  return out;
}

std::optional<Bytes> DirectionCipher::unprotect(std::uint8_t header, std::uint16_t sequence, View fragment) {
  // Anything too short for a MAC and a pad byte, or not whole blocks, is refused before keys or
  // decryption.
  if (fragment.size() < kMacSize + 1 || fragment.size() % kBlockSize != 0) return std::nullopt;
  keysFor(sequence);
  Bytes plain(fragment.begin(), fragment.end());
  std::uint8_t iv[kIvSize];
  recordIv(sequence, iv);
  Vumo_desCrypt(des_, 1, iv, plain.data(), plain.data(), static_cast<std::int32_t>(plain.size()));
  // Length, padding and MAC are all checked before any verdict, so the
  // time taken does not tell which of them failed.
  const std::size_t pad = plain.back();
  unsigned bad = pad + 1 + kMacSize > plain.size() ? 1u : 0u;
  // When the pad value is impossible, the padding loop is skipped and contentLength uses a zero
  // pad, so the MAC still runs over an in-range span. In the 32-byte example above, pad 6 checks
  // bytes 25 to 30 and leaves contentLength 5.
  const std::size_t padCheck = bad ? 0 : pad;
  for (std::size_t i = 0; i < padCheck; ++i) bad |= plain[plain.size() - 2 - i] ^ static_cast<std::uint8_t>(pad);
  const std::size_t contentLength = bad ? plain.size() - 1 - kMacSize : plain.size() - 1 - pad - kMacSize;
  std::uint8_t mac[kMacSize];
  macOf(header, sequence, View(plain.data(), contentLength), mac);
  for (std::size_t i = 0; i < kMacSize; ++i) bad |= mac[i] ^ plain[contentLength + i];
  if (bad) {
    wipe(plain);
    return std::nullopt;
  }
  plain.resize(contentLength);
  return plain;
}

}  // namespace wtlsc
