/*
 * Checks the record layer: the PRF-derived master secret and key block, record protection and
 * unprotection, refusal of tampered records, datagram splitting and alert checksums. Results are
 * compared with published vectors or with the `oracle` helpers. The 52-byte key block is cut at
 * fixed offsets: bytes 0 to 20 are the HMAC-SHA1 key, 20 to 44 the triple-DES key, and 44 to 52
 * the IV. A protected record is `plain || MAC || padding || pad length`, encrypted in CBC, so its
 * size is always a multiple of eight.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "oracle.h"
#include "wtlsc/prf.h"
#include "wtlsc/record.h"

namespace wtlsc {
namespace {

// Copies the characters of a C string without its terminating zero.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }
// Both ends are included, so range(0x00, 0x0F) gives sixteen bytes.
Bytes range(int from, int to) {
  Bytes b;
  for (int i = from; i <= to; ++i) b.push_back(std::uint8_t(i));
  return b;
}

// Published vectors: master secret from an RSA secret, the client key block
// at S=0 and two protected records either side of a key refresh (2^3).
struct Published : ::testing::Test {
  Bytes clientRandom = range(0x00, 0x0F);
  Bytes serverRandom = range(0x10, 0x1F);
  Bytes preMaster = oracle::unhex("010102030405060708090a0b0c0d0e0f10111213" "0003010001" "0004aabbccdd");
  Bytes master() const {
    Bytes seed = clientRandom;
    putBytes(seed, serverRandom);
    // The seed is client random followed by server random, and 20 bytes are taken.
    return prf(preMaster, "master secret", seed, 20);
  }
};

TEST_F(Published, MasterSecretKeyBlockAndRecordsAcrossARefresh) {
  const Bytes m = master();
  EXPECT_EQ(oracle::hex(m), "95e037bef7bef85b5750d74c4b6f6837e573af65");
  const Bytes block = keyBlock(m, true, 0, clientRandom, serverRandom);
  EXPECT_EQ(oracle::hex(View(block).subspan(0, 20)), "d241d9e2f8f7c1b01468efe7826d368f556dbbd2");
  EXPECT_EQ(oracle::hex(View(block).subspan(20, 24)), "6b4f162f3b75bbf498d3158ce1943a439d5d67c133431438");
  EXPECT_EQ(oracle::hex(View(block).subspan(44, 8)), "a5f07068fab4ff05");
  // With a refresh exponent of 3, sequence 7 still uses the key block from start 0, while sequence
  // 8 switches to the block from start 8.
  DirectionCipher c(m, true, clientRandom, serverRandom, 3);
  EXPECT_EQ(oracle::hex(c.protect(0xE4, 7, text("WTLS echo"))),
            "ca5dba5b0a084dcc1b05539c8a83712618527e575999af76e05b21aa0d366570");
  EXPECT_EQ(oracle::hex(c.protect(0xE4, 8, text("WTLS echo"))),
            "17081df904bd1a5df0b31566adf9119bf551b611199af2791d11fdda6aaa84ab");
  const Bytes serverBlock = keyBlock(m, false, 0, clientRandom, serverRandom);
  EXPECT_EQ(oracle::hex(View(serverBlock).subspan(0, 20)), "a3fcef47e1ca39777b50424c363ad88f9beeb37a");
}

TEST(RecordOracle, PrfKeyBlockMacAndCipherAgreeWithOpenssl) {
  std::mt19937 rng(2611);
  // Exponent 0 refreshes on every record, 3 every eight records and 15 every 32768 records.
  for (unsigned refresh : {0u, 3u, 15u}) {
    const Bytes master = vtest::randomBytes(rng, 20), cr = vtest::randomBytes(rng, 16),
                sr = vtest::randomBytes(rng, 16);
    const std::uint16_t seq = static_cast<std::uint16_t>(rng() & 0xFFFF);
    // Clears the low `refresh` bits: seq 0x1235 with refresh 3 gives start 0x1230.
    const auto start = static_cast<std::uint16_t>((seq >> refresh) << refresh);
    // The expansion seed is the 16-bit start, then server random, then client random, unlike the
    // master-secret seed.
    Bytes seed;
    put16(seed, start);
    putBytes(seed, sr);
    putBytes(seed, cr);
    const Bytes block = keyBlock(master, true, start, cr, sr);
    ASSERT_EQ(oracle::hex(block), oracle::hex(oracle::prf(master, "client expansion", seed, 52)));

    const Bytes plain = vtest::randomBytes(rng, 1 + rng() % 300);
    DirectionCipher c(master, true, cr, sr, refresh);
    const Bytes wire = c.protect(0xE4, seq, plain);
    ASSERT_EQ(wire.size() % 8, 0u);
    Bytes iv(block.begin() + 44, block.end());
    // Even bytes of the IV are XORed with the sequence's high byte and odd bytes with its low
    // byte; seq 0x0102 XORs 01,02,01,02,...
    for (std::size_t i = 0; i < 8; ++i) iv[i] ^= (i % 2 == 0) ? std::uint8_t(seq >> 8) : std::uint8_t(seq);
    const Bytes opened = oracle::des3CbcDecrypt(View(block).subspan(20, 24), iv, wire);
    ASSERT_EQ(opened.size(), wire.size());
    const std::size_t pad = opened.back();
    // For a 31-byte plaintext, 31 + 20 + 1 = 52, which rounds up to 56, so the pad is 4.
    ASSERT_EQ(opened.size(), plain.size() + 20 + pad + 1);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened.begin()));
    // Each padding byte holds the pad length, just as the final byte does.
    for (std::size_t i = 0; i < pad; ++i) EXPECT_EQ(opened[opened.size() - 2 - i], pad);
    Bytes macInput;
    // The MAC covers the sequence, the header byte, the 16-bit plaintext length and the plaintext,
    // in that order.
    put16(macInput, seq);
    put8(macInput, 0xE4);
    put16(macInput, static_cast<unsigned>(plain.size()));
    putBytes(macInput, plain);
    EXPECT_EQ(oracle::hex(View(opened).subspan(plain.size(), 20)),
              oracle::hex(oracle::hmacSha1(View(block).subspan(0, 20), macInput)));
    // A separate cipher built from the same inputs must open the record, so unprotect needs
    // nothing left over from protect.
    DirectionCipher peer(master, true, cr, sr, refresh);
    auto back = peer.unprotect(0xE4, seq, wire);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, plain);
  }
}

TEST(RecordProtection, TamperedRecordsAreRefused) {
  const Bytes master(20, 7), cr(16, 1), sr(16, 2);
  DirectionCipher tx(master, true, cr, sr, 2);
  const Bytes plain = text("application data of some length");
  const Bytes good = tx.protect(0xE4, 5, plain);
  struct Case {
    const char* what;
    std::uint8_t header;
    std::uint16_t seq;
    std::function<Bytes()> wire;
  } cases[] = {
      {"flipped byte", 0xE4, 5, [&] { Bytes b = good; b[3] ^= 1; return b; }},
      {"last block flipped", 0xE4, 5, [&] { Bytes b = good; b.back() ^= 0x80; return b; }},
      {"other sequence", 0xE4, 6, [&] { return good; }},
      {"other header", 0xE3, 5, [&] { return good; }},
      {"cut by a block", 0xE4, 5, [&] { return Bytes(good.begin(), good.end() - 8); }},
      {"not whole blocks", 0xE4, 5, [&] { return Bytes(good.begin(), good.end() - 3); }},
      {"too short", 0xE4, 5, [&] { return Bytes(16, 0); }},
      {"empty", 0xE4, 5, [&] { return Bytes(); }},
  };
  // Each case gets a new receiver, so every case starts from the same state.
  for (const Case& c : cases) {
    DirectionCipher rx(master, true, cr, sr, 2);
    EXPECT_FALSE(rx.unprotect(c.header, c.seq, c.wire()).has_value()) << c.what;
  }
  // The untouched record must still open, which shows that each refusal above comes from its own
  // change.
  DirectionCipher rx(master, true, cr, sr, 2);
  EXPECT_TRUE(rx.unprotect(0xE4, 5, good).has_value());
}

TEST(RecordLayout, DatagramsSplitIntoRecords) {
  struct Case {
    const char* what;
    const char* hex;
    std::size_t records;  // 0: refused
  } cases[] = {
      {"one with both fields", "c3000000030e0000", 1},
      {"three in one", "c30000000101c3000100020203c1000200010a", 3},
      {"last without length", "c300000001014300010e0000", 2},
      {"a middle one without length swallows the rest", "430000010203c30001000102", 1},
      {"no sequence number", "83000101", 0},
      {"reserved bit", "d3000000010e", 0},
      {"unknown content type", "c5000000010e", 0},
      {"zero length", "c300000000", 0},
      {"length past the end", "c3000000050e0000", 0},
      {"header cut short", "c300", 0},
      {"empty", "", 0},
  };
  // A refused datagram counts as zero records; the cases compare header bytes against c3 to show
  // the length-present and sequence-present flags.
  for (const Case& c : cases) {
    const Bytes d = oracle::unhex(c.hex);
    auto r = splitRecords(d);
    EXPECT_EQ(r ? r->size() : 0u, c.records) << c.what;
  }
  Bytes d;
  appendRecord(d, 0x04 | kCipherBit, 0xFFFE, Bytes{9, 9});
  auto r = splitRecords(d);
  ASSERT_TRUE(r && r->size() == 1);
  EXPECT_EQ((*r)[0].header, 0xE4);
  EXPECT_EQ((*r)[0].sequence, 0xFFFE);
  // The record's wire bytes cover the whole datagram, header included, not only the payload.
  EXPECT_EQ((*r)[0].wire.size(), d.size());
}

TEST(RecordLayout, AlertChecksums) {
  EXPECT_EQ(oracle::hex(recordChecksum(oracle::unhex("c3000000030000 00"))), "c0000000");
  // Nine bytes, 01 through 09, give a four-byte checksum.
  const auto c = recordChecksum(range(1, 9));
  EXPECT_EQ(oracle::hex(c), "0d04040c");
}

}  // namespace
}  // namespace wtlsc
